/*
 * Builds the settings form from the settings table and moves a Config between the controller and
 * the widgets. fill writes a Config into the form and collect reads one back; both go through
 * fields_ for the ordinary settings and through roots_ for the music folders, so the form must be
 * built before either runs. Edits stay in the widgets until save hands the collected Config to the
 * controller, and revert overwrites them with what the controller reloads. Questions and errors go
 * through prompts_, which can be replaced after construction.
 */
#include "ui/settings_tab.hpp"

#include <filesystem>
#include <map>
#include <stdexcept>

#include <QDir>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/setup.hpp"
#include "ui/display.hpp"

namespace tarvel {

namespace {

constexpr const char* GREY = "color: #666666;";
const QString NO_FOLDERS =
    QStringLiteral("No folders added yet. Add at least one to mirror music into Serato.");
const QString AS_ONE_CRATE = QStringLiteral("  (as one crate)");

// Each line of the folder list holds its folder and flag; the text shows both.
constexpr int PATH_ROLE = Qt::UserRole;
// The two roles have to differ, or storing the flag would overwrite the path.
constexpr int AS_CRATE_ROLE = Qt::UserRole + 1;

QLabel* grey_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(GREY);
    label->setWordWrap(true);
    return label;
}

// The folder on one line, as the list shows it; PATH_ROLE keeps the path as it is.
void show_root_line(QListWidgetItem& item) {
    // Text and tooltip are derived from the stored data, so this has to run again after either
    // role changes. The path is never read back from the text, which may carry the suffix for one
    // crate.
    const QString path = shown_text(item.data(PATH_ROLE).toString().toStdString());
    item.setText(item.data(AS_CRATE_ROLE).toBool() ? path + AS_ONE_CRATE : path);
    item.setToolTip(plain_tooltip(path));
}

}  // namespace

// The controller and the window services are kept by reference and have to outlive the tab.
SettingsTab::SettingsTab(Controller& controller, WindowServices& window, QWidget* parent)
    : QWidget(parent), controller_(controller), window_(window) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);

    // The form scrolls when the window is too low for it; the buttons stay in sight below.
    auto* scroll = new QScrollArea(this);
    // Lets the content follow the width of the scroll area instead of keeping its own size.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(10, 10, 10, 0);
    form->setSpacing(8);
    build_form(form);
    form->addStretch(1);
    // The content is handed over only after its layout is in place, as QScrollArea requires for
    // the content to show.
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    build_buttons(layout);

    // Comes last because it needs the fields and the folder list made above.
    fill(controller_.config());
}

// One box per group of the settings table, in order of the group's first setting.
void SettingsTab::build_form(QVBoxLayout* form) {
    // The map only finds the box of a group again; the order on screen comes from the table. Rows
    // of groups A, B, A give two boxes, A first, with the third row added to A.
    std::map<std::string_view, QFormLayout*> groups;
    for (const Setting& row : settings_table()) {
        // A group seen for the first time gets a null entry. As group is a reference, assigning
        // the new layout below stores it in the map for later rows.
        QFormLayout*& group = groups[row.group];
        if (!group) {
            auto* box = new QGroupBox(setting_text(row.group), this);
            group = new QFormLayout(box);
            group->setContentsMargins(8, 6, 8, 6);
            group->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
            form->addWidget(box);
        }
        auto* box = group->parentWidget();
        // SettingField refuses this kind, so the folder list is built apart and never enters
        // fields_; fill and collect handle it separately.
        if (row.kind == SettingKind::roots) {
            build_folders(group, row);
            continue;
        }
        auto field = std::make_unique<SettingField>(row, box);
        field->add_to(*group);
        if (row.kind == SettingKind::folder) {
            // browse_subcrates fills in this one line, so the code counts on a single folder row
            // in the table; a second one would replace the pointer.
            subcrates_ = field->line();
            connect(field->browse_button(), &QPushButton::clicked, this,
                    &SettingsTab::browse_subcrates);
        }
        // fields_ owns the SettingField objects, while the widgets they point to belong to the
        // group box.
        fields_.push_back(std::move(field));
    }
}

void SettingsTab::build_folders(QFormLayout* group, const Setting& row) {
    QWidget* box = group->parentWidget();
    auto* explanation = new QLabel(setting_text(row.help), box);
    explanation->setWordWrap(true);
    group->addRow(explanation);

    roots_ = new QListWidget(box);
    roots_->setObjectName(setting_text(row.key));
    roots_->setSelectionMode(QAbstractItemView::SingleSelection);
    roots_->setTextElideMode(Qt::ElideMiddle);
    // Room for four lines, the frame on both sides and 4 pixels to spare: with a line spacing of
    // 16 and a frame of 1 that is 64 + 2 + 4 = 70.
    roots_->setFixedHeight(4 * roots_->fontMetrics().lineSpacing() + 2 * roots_->frameWidth() + 4);
    // The hint lies on the list's viewport, outside any layout, so it is positioned and sized by
    // hand below. It is not a list item, so it neither counts in roots_->count() nor goes away
    // with roots_->clear().
    roots_empty_ = grey_label(roots_->viewport(), NO_FOLDERS);
    roots_empty_->setObjectName(QStringLiteral("roots_empty"));
    // Wrapping is switched off before adjustSize so that the hint is measured as a single line.
    roots_empty_->setWordWrap(false);
    // Clicks on the hint reach the list beneath it.
    roots_empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    roots_empty_->move(4, 2);
    roots_empty_->adjustSize();
    group->addRow(roots_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* add = new QPushButton(QStringLiteral("Add folder..."), box);
    auto* remove = new QPushButton(QStringLiteral("Remove"), box);
    auto* as_crate = new QPushButton(QStringLiteral("Mirror as one crate"), box);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addWidget(as_crate);
    buttons->addStretch(1);
    group->addRow(buttons);
    connect(add, &QPushButton::clicked, this, &SettingsTab::add_folder);
    connect(remove, &QPushButton::clicked, this, &SettingsTab::remove_folder);
    connect(as_crate, &QPushButton::clicked, this, &SettingsTab::toggle_as_crate);

    // No arg is applied to this text, so both percent signs appear on screen.
    group->addRow(grey_label(box, QStringLiteral("'Mirror as one crate' makes each subfolder a "
                                                 "%%name crate instead of matching existing "
                                                 "Audio crates (advanced).")));
}

void SettingsTab::build_buttons(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 8, 10, 0);
    row->setSpacing(8);
    // These two are methods of the tab and can be connected by pointer; the buttons further down
    // call the controller directly and use lambdas.
    const std::vector<std::pair<QString, void (SettingsTab::*)()>> buttons{
        {QStringLiteral("Save"), &SettingsTab::save},
        {QStringLiteral("Revert"), &SettingsTab::revert},
    };
    for (const auto& [label, command] : buttons) {
        auto* button = new QPushButton(label, this);
        connect(button, &QPushButton::clicked, this, command);
        row->addWidget(button);
    }
    auto* open_config = new QPushButton(QStringLiteral("Open config file"), this);
    auto* open_log = new QPushButton(QStringLiteral("Open log"), this);
    row->addWidget(open_config);
    row->addWidget(open_log);
    row->addStretch(1);
    layout->addLayout(row);
    connect(open_config, &QPushButton::clicked, this, [this] { controller_.open_config(); });
    connect(open_log, &QPushButton::clicked, this, [this] { controller_.open_log(); });
}

void SettingsTab::fill(const Config& cfg) {
    for (const auto& field : fields_) field->show_value(cfg);
    // Emptied first because revert fills a form that already has lines; otherwise the folders
    // would be listed twice.
    roots_->clear();
    for (const RootEntry& root : cfg.roots) add_root(root);
    update_folders_empty();
}

// Appends a line without looking for duplicates, which is left to add_folder. The list owns the
// item. Both roles are set before show_root_line, which reads them.
void SettingsTab::add_root(const RootEntry& root) {
    auto* item = new QListWidgetItem(roots_);
    item->setData(PATH_ROLE, QString::fromStdString(root.path));
    item->setData(AS_CRATE_ROLE, root.as_crate);
    show_root_line(*item);
}

Config SettingsTab::collect() const {
    // Starts from a copy of the current configuration, so whatever has no editor in this form
    // keeps its value. If a field throws, only the copy is lost.
    Config cfg = controller_.config();
    for (const auto& field : fields_) field->take_value(cfg);
    // The copy already holds the stored folders: without this, two stored and two listed ones
    // would be saved as four.
    cfg.roots.clear();
    for (int i = 0; i < roots_->count(); ++i) {
        const QListWidgetItem* item = roots_->item(i);
        cfg.roots.push_back(
            {item->data(PATH_ROLE).toString().toStdString(), item->data(AS_CRATE_ROLE).toBool()});
    }
    return cfg;
}

void SettingsTab::browse_subcrates() {
    const QString current = subcrates_->text().trimmed();
    const QString chosen = prompts_.choose_folder(
        window_.dialog_parent(), QStringLiteral("Choose the Subcrates folder"),
        current.isEmpty() ? QDir::currentPath() : current);
    // An empty answer means the chooser was cancelled, and the line keeps its text.
    if (!chosen.isEmpty()) subcrates_->setText(chosen);
}

void SettingsTab::add_folder() {
    const QString chosen =
        prompts_.choose_folder(window_.dialog_parent(),
                               QStringLiteral("Choose a music folder to mirror"), QDir::homePath());
    if (chosen.isEmpty()) return;
    // The path is normalised before it is compared and stored, so choosing the same folder twice
    // adds one line. The comparison is exact, including upper and lower case.
    const std::string path = normalized_folder(chosen.toStdString());
    for (int i = 0; i < roots_->count(); ++i) {
        if (roots_->item(i)->data(PATH_ROLE).toString().toStdString() == path) return;
    }
    add_root({path, false});
    update_folders_empty();
}

void SettingsTab::remove_folder() {
    QListWidgetItem* selected = roots_->currentItem();
    // An item can be current without being selected, so both are checked; otherwise a folder that
    // isn't highlighted could be removed.
    if (!selected || !selected->isSelected()) return;
    // Deleting a QListWidgetItem also takes it out of its list.
    delete selected;
    update_folders_empty();
}

void SettingsTab::toggle_as_crate() {
    QListWidgetItem* selected = roots_->currentItem();
    if (!selected || !selected->isSelected()) {
        prompts_.inform(window_.dialog_parent(), QStringLiteral("Tarvel"),
                        QStringLiteral("Select a folder first."));
        return;
    }
    const bool flag = !selected->data(AS_CRATE_ROLE).toBool();
    // The new flag is stored before the line is redrawn, because show_root_line reads it from the
    // item. The configuration itself changes only on save.
    selected->setData(AS_CRATE_ROLE, flag);
    show_root_line(*selected);
    // Path and state are filled in with one arg call, so a folder name containing "%2" is shown as
    // it is.
    emit status_message(QStringLiteral("Folder %1: %2")
                            .arg(selected->data(PATH_ROLE).toString(),
                                 flag ? QStringLiteral("as one crate")
                                      : QStringLiteral("matched to Audio crates")));
}

void SettingsTab::save() {
    try {
        // collect runs first, so a field without a whole number stops the save before the
        // controller is called. After any of the errors caught below the form keeps the user's
        // edits, and the status message is not sent.
        controller_.save_settings(collect());
    } catch (const std::invalid_argument& error) {
        prompts_.error(window_.dialog_parent(), QStringLiteral("Invalid setting"),
                       QString::fromStdString(error.what()));
        return;
    } catch (const ConfigError& error) {
        prompts_.error(window_.dialog_parent(), QStringLiteral("Invalid setting"),
                       QString::fromStdString(error.what()) + QLatin1Char('.'));
        return;
    } catch (const std::filesystem::filesystem_error& error) {
        prompts_.error(window_.dialog_parent(), QStringLiteral("Tarvel"),
                       QStringLiteral("The settings could not be written: %1")
                           .arg(QString::fromStdString(error.what())));
        return;
    }
    emit status_message(QStringLiteral("Settings saved"));
}

void SettingsTab::revert() {
    try {
        // The file is read before fill starts, so when reading fails the form still shows what the
        // user had entered.
        fill(controller_.reload_config());
    } catch (const std::exception& error) {
        prompts_.error(window_.dialog_parent(), QStringLiteral("Tarvel"),
                       QStringLiteral("The settings file could not be read: %1")
                           .arg(QString::fromStdString(error.what())));
        return;
    }
    emit status_message(QStringLiteral("Settings as saved in the file"));
}

// Has to be called after each change in the number of lines, as fill, add_folder and remove_folder
// do; otherwise the hint would cover a filled list or be missing from an empty one.
void SettingsTab::update_folders_empty() {
    roots_empty_->setVisible(roots_->count() == 0);
}

}  // namespace tarvel

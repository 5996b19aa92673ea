#include "ui/settings_tab.hpp"

#include <charconv>
#include <filesystem>
#include <stdexcept>
#include <vector>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRegularExpression>
#include <QScrollArea>
#include <QVBoxLayout>

#include "engine/paths.hpp"

namespace tarvel {

namespace {

constexpr const char* GREY = "color: #666666;";
const QString NO_FOLDERS =
    QStringLiteral("No folders added yet. Add at least one to mirror music into Serato.");

// A width of `count` average characters, with room for the field's frame.
int chars_wide(const QWidget& widget, int count) {
    return count * widget.fontMetrics().averageCharWidth() + 10;
}

QLineEdit* text_field(QWidget* parent, const QString& name, int chars) {
    auto* field = new QLineEdit(parent);
    field->setObjectName(name);
    field->setFixedWidth(chars_wide(*field, chars));
    return field;
}

QCheckBox* check_box(QWidget* parent, const QString& name, const QString& label) {
    auto* box = new QCheckBox(label, parent);
    box->setObjectName(name);
    return box;
}

// A label right-aligned against the field that follows it, 6 pixels away.
void add_labelled(QHBoxLayout* row, QWidget* parent, const QString& label, QWidget* field) {
    auto* text = new QLabel(label, parent);
    text->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    row->addWidget(text);
    row->addSpacing(6);
    row->addWidget(field);
}

QLabel* grey_label(QWidget* parent, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(GREY);
    return label;
}

// Decimal digits with an optional sign, blanks around them allowed.
std::int64_t whole_number(const QLineEdit& field, const QString& label) {
    static const QRegularExpression pattern(QStringLiteral("^[+-]?[0-9]+$"));
    const QString text = field.text().trimmed();
    std::int64_t value = 0;
    bool read = false;
    if (pattern.match(text).hasMatch()) {
        const std::string digits =
            text.mid(text.startsWith(QLatin1Char('+')) ? 1 : 0).toStdString();
        const auto [end, error] =
            std::from_chars(digits.data(), digits.data() + digits.size(), value);
        read = error == std::errc() && end == digits.data() + digits.size();
    }
    if (!read) {
        throw std::invalid_argument(QStringLiteral("%1 needs a whole number, not '%2'.")
                                        .arg(label.chopped(1), field.text())
                                        .toStdString());
    }
    return value;
}

// The comma-separated pieces, trimmed, without empty ones; letters keep their case.
Json comma_list(const QLineEdit& field) {
    Json list = Json::array();
    for (const QString& piece : field.text().split(QLatin1Char(','))) {
        const QString trimmed = piece.trimmed();
        if (!trimmed.isEmpty()) list.push_back(trimmed.toStdString());
    }
    return list;
}

QString joined(const std::vector<std::string>& items) {
    QStringList list;
    for (const std::string& item : items) list << QString::fromStdString(item);
    return list.join(QStringLiteral(", "));
}

}  // namespace

SettingsTab::SettingsTab(Controller& controller, WindowServices& window, QWidget* parent)
    : QWidget(parent), controller_(controller), window_(window) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 10);
    layout->setSpacing(0);

    // The form scrolls when the window is too low for it; the buttons stay in sight below.
    auto* scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto* content = new QWidget(scroll);
    auto* form = new QVBoxLayout(content);
    form->setContentsMargins(10, 10, 10, 0);
    form->setSpacing(8);
    build_sync_group(form);
    build_folders_group(form);
    build_prompts_group(form);
    build_small_groups(form);
    form->addStretch(1);
    scroll->setWidget(content);
    layout->addWidget(scroll, 1);
    build_buttons(layout);

    fill(controller_.config());
}

QVBoxLayout* SettingsTab::add_group(QVBoxLayout* form, const QString& title) {
    auto* box = new QGroupBox(title, this);
    auto* inner = new QVBoxLayout(box);
    inner->setContentsMargins(8, 6, 8, 6);
    form->addWidget(box);
    return inner;
}

void SettingsTab::build_sync_group(QVBoxLayout* form) {
    QVBoxLayout* group = add_group(form, QStringLiteral("Sync"));
    QWidget* box = group->parentWidget();
    auto_sync_ =
        check_box(box, QStringLiteral("auto_sync"), QStringLiteral("Auto-sync when files change"));
    group->addWidget(auto_sync_);

    auto* numbers = new QHBoxLayout;
    numbers->setSpacing(0);
    debounce_seconds_ = text_field(box, QStringLiteral("debounce_seconds"), 8);
    add_labelled(numbers, box, QStringLiteral("Debounce (seconds):"), debounce_seconds_);
    numbers->addSpacing(24);
    min_file_size_ = text_field(box, QStringLiteral("min_file_size"), 10);
    add_labelled(numbers, box, QStringLiteral("Minimum file size:"), min_file_size_);
    numbers->addSpacing(4);
    numbers->addWidget(grey_label(box, QStringLiteral("bytes")));
    numbers->addStretch(1);
    group->addLayout(numbers);

    merge_sets_ = check_box(box, QStringLiteral("merge_sets_on_name_match"),
                            QStringLiteral("Merge Sets crates on name match"));
    group->addWidget(merge_sets_);

    auto* folder = new QHBoxLayout;
    folder->setSpacing(0);
    subcrates_ = new QLineEdit(box);
    subcrates_->setObjectName(QStringLiteral("serato_subcrates"));
    subcrates_->setMinimumWidth(chars_wide(*subcrates_, 44));
    add_labelled(folder, box, QStringLiteral("Subcrates folder:"), subcrates_);
    folder->setStretchFactor(subcrates_, 1);
    folder->addSpacing(6);
    auto* browse = new QPushButton(QStringLiteral("Browse"), box);
    folder->addWidget(browse);
    group->addLayout(folder);
    connect(browse, &QPushButton::clicked, this, &SettingsTab::browse_subcrates);
}

void SettingsTab::build_folders_group(QVBoxLayout* form) {
    QVBoxLayout* group = add_group(form, QStringLiteral("Music folders"));
    QWidget* box = group->parentWidget();
    group->addWidget(new QLabel(
        QStringLiteral("Folders mirrored into Serato. Each subfolder with music becomes a crate."),
        box));

    roots_ = new QListWidget(box);
    roots_->setObjectName(QStringLiteral("roots"));
    roots_->setSelectionMode(QAbstractItemView::SingleSelection);
    roots_->setFixedHeight(4 * roots_->fontMetrics().lineSpacing() + 2 * roots_->frameWidth() + 4);
    roots_empty_ = grey_label(roots_->viewport(), NO_FOLDERS);
    roots_empty_->setObjectName(QStringLiteral("roots_empty"));
    roots_empty_->setAttribute(Qt::WA_TransparentForMouseEvents);
    roots_empty_->move(4, 2);
    roots_empty_->adjustSize();
    group->addWidget(roots_);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(8);
    auto* add = new QPushButton(QStringLiteral("Add folder..."), box);
    auto* remove = new QPushButton(QStringLiteral("Remove"), box);
    auto* as_crate = new QPushButton(QStringLiteral("Mirror as one crate"), box);
    buttons->addWidget(add);
    buttons->addWidget(remove);
    buttons->addWidget(as_crate);
    buttons->addStretch(1);
    group->addLayout(buttons);
    connect(add, &QPushButton::clicked, this, &SettingsTab::add_folder);
    connect(remove, &QPushButton::clicked, this, &SettingsTab::remove_folder);
    connect(as_crate, &QPushButton::clicked, this, &SettingsTab::toggle_as_crate);

    auto* note = grey_label(box, QStringLiteral("'Mirror as one crate' makes each subfolder a "
                                                "%%name crate instead of matching existing "
                                                "Audio crates (advanced)."));
    note->setWordWrap(true);
    group->addWidget(note);
}

void SettingsTab::build_prompts_group(QVBoxLayout* form) {
    QVBoxLayout* group = add_group(form, QStringLiteral("Prompts"));
    QWidget* box = group->parentWidget();
    auto_open_window_ = check_box(box, QStringLiteral("auto_open_window"),
                                  QStringLiteral("Auto-open window when a decision is needed"));
    group->addWidget(auto_open_window_);

    auto* row = new QHBoxLayout;
    row->setSpacing(0);
    decision_timeout_ = text_field(box, QStringLiteral("decision_timeout_seconds"), 8);
    add_labelled(row, box, QStringLiteral("Decision timeout (seconds, 0 = wait):"),
                 decision_timeout_);
    row->addSpacing(24);
    collision_default_ = new QComboBox(box);
    collision_default_->setObjectName(QStringLiteral("collision_default"));
    collision_default_->addItems({QStringLiteral("ask"), QStringLiteral("keep_larger")});
    collision_default_->setFixedWidth(chars_wide(*collision_default_, 14) + 20);
    add_labelled(row, box, QStringLiteral("Collision default:"), collision_default_);
    row->addStretch(1);
    group->addLayout(row);
}

void SettingsTab::build_small_groups(QVBoxLayout* form) {
    QVBoxLayout* drives = add_group(form, QStringLiteral("Drives"));
    QWidget* box = drives->parentWidget();
    watch_new_drives_ =
        check_box(box, QStringLiteral("watch_new_drives"), QStringLiteral("Watch for new drives"));
    drives->addWidget(watch_new_drives_);
    auto* skip_row = new QHBoxLayout;
    skip_row->setSpacing(0);
    skip_drives_ = text_field(box, QStringLiteral("skip_drives"), 16);
    add_labelled(skip_row, box, QStringLiteral("Skip drives (letters, comma-separated):"),
                 skip_drives_);
    skip_row->addStretch(1);
    drives->addLayout(skip_row);

    QVBoxLayout* serato = add_group(form, QStringLiteral("Serato"));
    box = serato->parentWidget();
    auto* process_row = new QHBoxLayout;
    process_row->setSpacing(0);
    serato_processes_ = text_field(box, QStringLiteral("serato_processes"), 40);
    add_labelled(process_row, box, QStringLiteral("Process names (comma-separated):"),
                 serato_processes_);
    process_row->addStretch(1);
    serato->addLayout(process_row);

    QVBoxLayout* startup = add_group(form, QStringLiteral("Startup"));
    open_on_startup_ = check_box(startup->parentWidget(), QStringLiteral("open_window_on_startup"),
                                 QStringLiteral("Open window on startup"));
    startup->addWidget(open_on_startup_);
}

void SettingsTab::build_buttons(QVBoxLayout* layout) {
    auto* row = new QHBoxLayout;
    row->setContentsMargins(10, 8, 10, 0);
    row->setSpacing(8);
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
    auto_sync_->setChecked(cfg.auto_sync);
    debounce_seconds_->setText(QString::number(cfg.debounce_seconds));
    min_file_size_->setText(QString::number(cfg.min_file_size));
    merge_sets_->setChecked(cfg.merge_sets_on_name_match);
    subcrates_->setText(QString::fromStdString(cfg.serato_subcrates));
    roots_->clear();
    root_as_crate_.clear();
    for (const RootEntry& root : cfg.roots) {
        roots_->addItem(QString::fromStdString(root.path));
        root_as_crate_[root.path] = root.as_crate;
    }
    update_folders_empty();
    auto_open_window_->setChecked(cfg.auto_open_window);
    decision_timeout_->setText(QString::number(cfg.decision_timeout_seconds));
    // A value the choice box does not offer is shown as it is and saved back unchanged.
    const QString collision = QString::fromStdString(cfg.collision_default);
    if (collision_default_->findText(collision) < 0) collision_default_->addItem(collision);
    collision_default_->setCurrentText(collision);
    watch_new_drives_->setChecked(cfg.watch_new_drives);
    skip_drives_->setText(joined(cfg.skip_drives));
    serato_processes_->setText(joined(cfg.serato_processes));
    open_on_startup_->setChecked(cfg.open_window_on_startup);
}

Json SettingsTab::collect() const {
    Json roots = Json::array();
    for (int i = 0; i < roots_->count(); ++i) {
        const std::string path = roots_->item(i)->text().toStdString();
        const auto flag = root_as_crate_.find(path);
        roots.push_back(
            Json{{"path", path}, {"as_crate", flag != root_as_crate_.end() && flag->second}});
    }
    Json out = Json::object();
    out["auto_sync"] = auto_sync_->isChecked();
    out["debounce_seconds"] = whole_number(*debounce_seconds_, "Debounce (seconds):");
    out["min_file_size"] = whole_number(*min_file_size_, "Minimum file size:");
    out["merge_sets_on_name_match"] = merge_sets_->isChecked();
    out["serato_subcrates"] = subcrates_->text().trimmed().toStdString();
    out["roots"] = std::move(roots);
    out["auto_open_window"] = auto_open_window_->isChecked();
    out["decision_timeout_seconds"] =
        whole_number(*decision_timeout_, "Decision timeout (seconds, 0 = wait):");
    out["collision_default"] = collision_default_->currentText().toStdString();
    out["watch_new_drives"] = watch_new_drives_->isChecked();
    out["skip_drives"] = comma_list(*skip_drives_);
    out["serato_processes"] = comma_list(*serato_processes_);
    out["open_window_on_startup"] = open_on_startup_->isChecked();
    return out;
}

void SettingsTab::browse_subcrates() {
    const QString current = subcrates_->text().trimmed();
    const QString chosen = prompts_.choose_folder(
        window_.dialog_parent(), QStringLiteral("Choose the Subcrates folder"),
        current.isEmpty() ? QDir::currentPath() : current);
    if (!chosen.isEmpty()) subcrates_->setText(chosen);
}

void SettingsTab::add_folder() {
    const QString chosen =
        prompts_.choose_folder(window_.dialog_parent(),
                               QStringLiteral("Choose a music folder to mirror"), QDir::homePath());
    if (chosen.isEmpty()) return;
    const QString path = QString::fromStdString(normalize_path(chosen.toStdString()));
    if (!roots_->findItems(path, Qt::MatchExactly).isEmpty()) return;
    roots_->addItem(path);
    root_as_crate_[path.toStdString()] = false;
    update_folders_empty();
}

void SettingsTab::remove_folder() {
    QListWidgetItem* selected = roots_->currentItem();
    if (!selected || !selected->isSelected()) return;
    root_as_crate_.erase(selected->text().toStdString());
    delete selected;
    update_folders_empty();
}

void SettingsTab::toggle_as_crate() {
    const QListWidgetItem* selected = roots_->currentItem();
    if (!selected || !selected->isSelected()) {
        prompts_.inform(window_.dialog_parent(), QStringLiteral("Tarvel"),
                        QStringLiteral("Select a folder first."));
        return;
    }
    bool& flag = root_as_crate_[selected->text().toStdString()];
    flag = !flag;
    emit status_message(
        QStringLiteral("Folder %1: %2")
            .arg(selected->text(), flag ? QStringLiteral("as one crate")
                                        : QStringLiteral("matched to Audio crates")));
}

void SettingsTab::save() {
    Json settings;
    try {
        settings = collect();
        controller_.save_settings(settings);
    } catch (const std::invalid_argument& error) {
        prompts_.error(window_.dialog_parent(), QStringLiteral("Invalid setting"),
                       QString::fromStdString(error.what()));
        return;
    } catch (const ConfigError& error) {
        prompts_.error(window_.dialog_parent(), QStringLiteral("Invalid setting"),
                       QString::fromStdString(error.what()));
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
        fill(controller_.reload_config());
    } catch (const std::exception& error) {
        prompts_.error(window_.dialog_parent(), QStringLiteral("Tarvel"),
                       QStringLiteral("The settings file could not be read: %1")
                           .arg(QString::fromStdString(error.what())));
    }
}

void SettingsTab::update_folders_empty() {
    roots_empty_->setVisible(roots_->count() == 0);
}

}  // namespace tarvel

#include "ui/setup_wizard.hpp"

#include <algorithm>
#include <array>

#include <QButtonGroup>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>

#include "engine/drives.hpp"
#include "engine/serato.hpp"
#include "engine/text.hpp"

namespace tarvel {

const char* const MODE_TEXT_SIMPLE =
    "Simple - recommended. Tarvel finds your Serato library and mirrors your music folders with "
    "sensible defaults and no prompts.";
const char* const MODE_TEXT_ADVANCED =
    "Advanced - full control over sync behaviour, prompts and options.";

namespace {

constexpr int TEXT_WRAP = 640;
const char* const DESCRIPTION_COLOUR = "#555555";
const char* const WARNING_COLOUR = "#b22222";

enum class OptionKind { check, number, choice, letters };

struct OptionRow {
    const char* key;
    const char* label;
    OptionKind kind;
    int characters;  // width of a text field or choice
};

const std::array<OptionRow, 10> OPTION_ROWS{{
    {"auto_sync", "Auto-sync when files change", OptionKind::check, 0},
    {"debounce_seconds", "Debounce (seconds):", OptionKind::number, 8},
    {"min_file_size", "Minimum file size:", OptionKind::number, 8},
    {"merge_sets_on_name_match", "Merge Sets crates on name match", OptionKind::check, 0},
    {"collision_default", "Collision default:", OptionKind::choice, 14},
    {"decision_timeout_seconds", "Decision timeout (0 = wait):", OptionKind::number, 8},
    {"snapshot_limit", "Snapshot limit:", OptionKind::number, 8},
    {"watch_new_drives", "Watch for new drives", OptionKind::check, 0},
    {"skip_drives", "Skip drives (letters, comma-separated):", OptionKind::letters, 16},
    {"open_window_on_startup", "Open window on startup", OptionKind::check, 0},
}};

const QStringList COLLISION_CHOICES{"keep_larger", "ask"};

QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

// Texts shown in check boxes and radio buttons keep "&" as it is.
QString literal_label(const std::string& text) {
    return qt_text(text).replace('&', "&&");
}

QLabel* add_heading(QVBoxLayout* page, const QString& text) {
    auto* heading = new QLabel(text);
    QFont font = heading->font();
    font.setPointSize(12);
    font.setBold(true);
    heading->setFont(font);
    page->addWidget(heading);
    page->addSpacing(8);
    return heading;
}

QLabel* add_text(QVBoxLayout* page, const QString& text, const char* colour = nullptr) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setMaximumWidth(TEXT_WRAP);
    if (colour) label->setStyleSheet(QString("color: %1").arg(colour));
    page->addWidget(label);
    return label;
}

void warn(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, "Tarvel", text);
}

// The options as their fields show them: numbers as text, the skip list joined by ", ".
Json displayed_values(const Json& values) {
    Json shown = Json::object();
    for (const OptionRow& row : OPTION_ROWS) {
        const Json& value = values[row.key];
        switch (row.kind) {
            case OptionKind::number:
                shown[row.key] = std::to_string(value.get<long long>());
                break;
            case OptionKind::letters: {
                QStringList letters;
                for (const Json& letter : value) letters << qt_text(letter.get<std::string>());
                shown[row.key] = letters.join(", ").toStdString();
                break;
            }
            case OptionKind::check:
            case OptionKind::choice:
                shown[row.key] = value;
                break;
        }
    }
    return shown;
}

int text_width(const QWidget* widget, int characters) {
    return widget->fontMetrics().averageCharWidth() * characters + 12;
}

}  // namespace

Json advanced_defaults() {
    return Json{{"auto_sync", true},
                {"debounce_seconds", 15},
                {"min_file_size", 50000},
                {"merge_sets_on_name_match", true},
                {"collision_default", "keep_larger"},
                {"decision_timeout_seconds", 0},
                {"snapshot_limit", 20},
                {"watch_new_drives", true},
                {"skip_drives", Json::array({"C"})},
                {"open_window_on_startup", false}};
}

Json setup_config_from_inputs(const std::string& mode, const std::string& subcrates_dir,
                              const std::vector<std::string>& roots, const Json& advanced_opts,
                              PathStyle style) {
    Json root_entries = Json::array();
    for (const std::string& root : roots) {
        root_entries.push_back(Json{{"path", normalize_path(root, style)}, {"as_crate", false}});
    }
    Json fragment{{"serato_subcrates", normalize_path(subcrates_dir, style)},
                  {"roots", root_entries},
                  {"collision_default", "keep_larger"}};
    if (mode == "advanced" && advanced_opts.is_object()) {
        for (const auto& [key, value] : advanced_opts.items()) fragment[key] = value;
    }
    return fragment;
}

std::string accept_serato_folder(const std::string& picked, PathStyle style) {
    const std::string folder = normalize_path(picked, style);
    if (to_lower(leaf_name(folder, style)) == "subcrates") return folder;
    return join_path(folder, "Subcrates", style);
}

SetupWizard::SetupWizard(std::vector<std::string> candidates, FolderPicker pick_folder,
                         QWidget* parent)
    : QWidget(parent), candidates_(std::move(candidates)), pick_folder_(std::move(pick_folder)) {
    if (!pick_folder_) {
        pick_folder_ = [](QWidget* owner, const QString& title,
                          const QString& start) -> std::optional<std::string> {
            const QString folder = QFileDialog::getExistingDirectory(owner, title, start);
            if (folder.isEmpty()) return std::nullopt;
            return folder.toStdString();
        };
    }
    setWindowTitle("Tarvel setup");
    resize(720, 540);
    setMinimumSize(640, 480);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    content_ = new QVBoxLayout();
    content_->setContentsMargins(16, 16, 16, 16);
    column->addLayout(content_, 1);

    auto* navigation = new QHBoxLayout();
    navigation->setContentsMargins(16, 0, 16, 12);
    back_ = new QPushButton("Back", this);
    back_->setObjectName("back");
    auto* cancel = new QPushButton("Cancel", this);
    cancel->setObjectName("cancel");
    next_ = new QPushButton("Next", this);
    next_->setObjectName("next");
    navigation->addWidget(back_);
    navigation->addStretch(1);
    navigation->addWidget(cancel);
    navigation->addSpacing(8);
    navigation->addWidget(next_);
    column->addLayout(navigation);

    connect(back_, &QPushButton::clicked, this, &SetupWizard::go_back);
    connect(cancel, &QPushButton::clicked, this, [this] { end(std::nullopt); });
    connect(next_, &QPushButton::clicked, this, [this] {
        if (step_ == LAST_STEP) {
            finish();
        } else {
            go_next();
        }
    });
    show_step(0);
}

void SetupWizard::show_step(int step) {
    step_ = step;
    if (page_) {
        // The button that asked for the new page may be on the old one: let it return first.
        page_->hide();
        page_->setParent(nullptr);
        page_->deleteLater();
    }
    page_ = new QWidget(this);
    auto* page = new QVBoxLayout(page_);
    page->setContentsMargins(0, 0, 0, 0);
    switch (step) {
        case 0:
            build_mode_page(page);
            break;
        case 1:
            build_library_page(page);
            break;
        case 2:
            build_folders_page(page);
            break;
        case 3:
            build_options_page(page);
            break;
        default:
            build_summary_page(page);
            break;
    }
    page->addStretch(1);
    content_->addWidget(page_);
    page_->show();
    back_->setEnabled(step > 0);
    next_->setText(step == LAST_STEP ? "Start" : "Next");
}

void SetupWizard::build_mode_page(QVBoxLayout* page) {
    add_heading(page, "How would you like to set up Tarvel?");
    auto* group = new QButtonGroup(page_);
    const auto add_mode = [&](const char* mode, const char* label, const char* text) {
        auto* choice = new QRadioButton(label);
        choice->setChecked(mode_ == mode);
        group->addButton(choice);
        connect(choice, &QRadioButton::toggled, this, [this, mode](bool on) {
            if (on) mode_ = mode;
        });
        page->addWidget(choice);
        QLabel* description = add_text(page, text, DESCRIPTION_COLOUR);
        description->setContentsMargins(24, 0, 0, 8);
    };
    add_mode("simple", "Simple", MODE_TEXT_SIMPLE);
    add_mode("advanced", "Advanced", MODE_TEXT_ADVANCED);
}

void SetupWizard::build_library_page(QVBoxLayout* page) {
    add_heading(page, "Serato library");
    add_text(page,
             "Tarvel found these Serato libraries on this PC. Pick one, or browse for it "
             "manually.");
    if (!candidates_.empty() && serato_choice_.empty()) serato_choice_ = candidates_.front();
    auto* group = new QButtonGroup(page_);
    for (const std::string& candidate : candidates_) {
        auto* choice = new QRadioButton(literal_label(candidate));
        choice->setChecked(candidate == serato_choice_);
        group->addButton(choice);
        connect(choice, &QRadioButton::toggled, this, [this, candidate](bool on) {
            if (on) serato_choice_ = candidate;
        });
        page->addWidget(choice);
    }
    if (candidates_.empty()) {
        add_text(page, "No Serato library found - use Browse to locate your _Serato_ folder.",
                 WARNING_COLOUR);
    }
    auto* browse = new QPushButton("Browse...");
    browse->setObjectName("browse");
    auto* row = new QHBoxLayout();
    row->addWidget(browse);
    row->addStretch(1);
    page->addSpacing(8);
    page->addLayout(row);
    connect(browse, &QPushButton::clicked, this, [this] {
        const QString start = serato_choice_.empty() ? QDir::homePath() : qt_text(serato_choice_);
        const auto picked =
            pick_folder_(this, "Choose your Serato _Serato_ folder (or Subcrates)", start);
        if (!picked) return;
        serato_choice_ = accept_serato_folder(*picked);
        show_step(1);
    });
    const bool browsed =
        !serato_choice_.empty() &&
        std::find(candidates_.begin(), candidates_.end(), serato_choice_) == candidates_.end();
    if (browsed) add_text(page, "Chosen: " + qt_text(serato_choice_), DESCRIPTION_COLOUR);
}

void SetupWizard::build_folders_page(QVBoxLayout* page) {
    add_heading(page, "Music folders");
    add_text(page,
             "Choose the folder(s) Tarvel should mirror into Serato. Each subfolder with music "
             "becomes a crate, and new music is synced automatically.");
    auto* list = new QListWidget();
    list->setObjectName("folders");
    list->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    list->setFixedHeight(list->fontMetrics().height() * 10 + 2 * list->frameWidth() + 10);
    for (const std::string& folder : folders_) list->addItem(qt_text(folder));
    page->addSpacing(8);
    page->addWidget(list);

    auto* add = new QPushButton("Add folder...");
    auto* remove = new QPushButton("Remove");
    auto* row = new QHBoxLayout();
    row->addWidget(add);
    row->addWidget(remove);
    row->addStretch(1);
    page->addLayout(row);
    connect(add, &QPushButton::clicked, this, [this, list] {
        const auto picked = pick_folder_(this, "Choose a music folder to mirror", QDir::homePath());
        if (!picked) return;
        const std::string folder = normalize_path(*picked);
        if (std::find(folders_.begin(), folders_.end(), folder) != folders_.end()) return;
        folders_.push_back(folder);
        list->addItem(qt_text(folder));
    });
    connect(remove, &QPushButton::clicked, this, [this, list] {
        const QList<QListWidgetItem*> selected = list->selectedItems();
        if (selected.isEmpty()) return;
        const int row_index = list->row(selected.front());
        folders_.erase(folders_.begin() + row_index);
        delete list->takeItem(row_index);
    });
}

void SetupWizard::build_options_page(QVBoxLayout* page) {
    add_heading(page, "Options");
    option_values_ = displayed_values(advanced_defaults());
    auto* grid = new QGridLayout();
    grid->setColumnStretch(2, 1);
    int line = 0;
    for (const OptionRow& row : OPTION_ROWS) {
        const std::string key = row.key;
        Json& value = option_values_[key];
        if (row.kind == OptionKind::check) {
            auto* box = new QCheckBox(row.label);
            box->setObjectName(row.key);
            box->setChecked(value.get<bool>());
            connect(box, &QCheckBox::toggled, this,
                    [this, key](bool on) { option_values_[key] = on; });
            grid->addWidget(box, line++, 0, 1, 2);
            continue;
        }
        grid->addWidget(new QLabel(row.label), line, 0, Qt::AlignRight);
        if (row.kind == OptionKind::choice) {
            auto* choice = new QComboBox();
            choice->setObjectName(row.key);
            choice->addItems(COLLISION_CHOICES);
            choice->setCurrentText(qt_text(value.get<std::string>()));
            choice->setMinimumWidth(text_width(choice, row.characters));
            connect(choice, &QComboBox::currentTextChanged, this,
                    [this, key](const QString& text) { option_values_[key] = text.toStdString(); });
            grid->addWidget(choice, line++, 1, Qt::AlignLeft);
        } else {
            auto* field = new QLineEdit(qt_text(value.get<std::string>()));
            field->setObjectName(row.key);
            field->setFixedWidth(text_width(field, row.characters));
            connect(field, &QLineEdit::textChanged, this,
                    [this, key](const QString& text) { option_values_[key] = text.toStdString(); });
            grid->addWidget(field, line++, 1, Qt::AlignLeft);
        }
    }
    page->addLayout(grid);
}

void SetupWizard::build_summary_page(QVBoxLayout* page) {
    add_heading(page, "Ready to start");
    QStringList lines{QString("Mode: %1").arg(mode_ == "advanced" ? "Advanced" : "Simple"),
                      "Serato Subcrates: " + qt_text(serato_choice_), "Music folders:"};
    for (const std::string& folder : folders_) lines << "  - " + qt_text(folder);
    QLabel* summary = add_text(page, lines.join('\n'));
    summary->setObjectName("summary");
    page->addSpacing(12);
    add_text(page,
             "Tarvel will start watching and mirror these folders into Serato. You can change "
             "anything later in Settings.",
             DESCRIPTION_COLOUR);
}

void SetupWizard::go_next() {
    if (step_ == 1 && serato_choice_.empty()) {
        warn(this, "Choose your Serato library folder first.");
        return;
    }
    if (step_ == 2 && folders_.empty()) {
        warn(this, "Add at least one music folder.");
        return;
    }
    show_step(step_ + 1);
}

void SetupWizard::go_back() {
    if (step_ > 0) show_step(step_ - 1);
}

std::optional<Json> SetupWizard::collect_options() {
    Json options = Json::object();
    for (const OptionRow& row : OPTION_ROWS) {
        const Json& shown = option_values_[row.key];
        switch (row.kind) {
            case OptionKind::number: {
                bool ok = false;
                const long long number = qt_text(shown.get<std::string>()).toLongLong(&ok);
                if (!ok) {
                    warn(this, QString(row.label).chopped(1) + " must be a whole number.");
                    return std::nullopt;
                }
                options[row.key] = number;
                break;
            }
            case OptionKind::letters: {
                Json letters = Json::array();
                for (const QString& piece : qt_text(shown.get<std::string>()).split(',')) {
                    const QString letter = piece.trimmed();
                    if (!letter.isEmpty()) letters.push_back(letter.toStdString());
                }
                options[row.key] = letters;
                break;
            }
            case OptionKind::check:
            case OptionKind::choice:
                options[row.key] = shown;
                break;
        }
    }
    return options;
}

void SetupWizard::finish() {
    if (serato_choice_.empty() || folders_.empty()) {
        warn(this, "Serato library and at least one music folder are required.");
        return;
    }
    Json options = Json::object();
    if (mode_ == "advanced") {
        auto collected = collect_options();
        if (!collected) return;
        options = std::move(*collected);
    }
    const Json fragment = setup_config_from_inputs(mode_, serato_choice_, folders_, options);
    try {
        Json settings = config_to_json(default_config());
        for (const auto& [key, value] : fragment.items()) settings[key] = value;
        save_config(config_from_json(settings, "settings"));
    } catch (const std::exception& error) {
        warn(this, QString("The settings could not be saved: %1").arg(error.what()));
        return;
    }
    end(fragment);
}

void SetupWizard::end(std::optional<Json> result) {
    if (done_) return;
    done_ = true;
    result_ = std::move(result);
    hide();
    emit finished();
}

void SetupWizard::closeEvent(QCloseEvent* event) {
    end(std::nullopt);
    event->accept();
}

bool run_setup_wizard() {
    SystemDrives drives;
    std::vector<std::string> drive_roots;
    for (const std::string& drive : drives.drives()) drive_roots.push_back(drives.root(drive));
    SetupWizard wizard(detect_serato_roots(default_search_bases(drive_roots)));
    QEventLoop loop;
    QObject::connect(&wizard, &SetupWizard::finished, &loop, &QEventLoop::quit);
    wizard.show();
    loop.exec();
    return wizard.result().has_value();
}

}  // namespace tarvel

/*
 * Runs a five-page wizard whose pages write into one SetupChoices owned by the wizard, each
 * holding a reference to it instead of passing data on. The library and folder pages gate the Next
 * button through isComplete, and the folder page picks the next step from the chosen mode. The
 * options page commits its values only when they validate, and the summary is rebuilt from the
 * choices on entry. On Start, accept turns the choices into a Config with setup_settings and
 * writes it before the wizard closes. run_setup_wizard reports whether that write took place.
 */
#include "ui/setup_wizard.hpp"

#include <algorithm>
#include <memory>

#include <QAbstractButton>
#include <QButtonGroup>
#include <QDir>
#include <QFileDialog>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QRadioButton>
#include <QStringList>
#include <QVBoxLayout>
#include <QWizardPage>

#include "ui/setting_field.hpp"

namespace tarvel {

const char* const MODE_TEXT_SIMPLE =
    "Recommended. Tarvel finds your Serato library and mirrors your music folders with "
    "sensible defaults and no prompts.";
const char* const MODE_TEXT_ADVANCED =
    "Full control over sync behaviour, prompts and options.";

namespace {

const char* const DESCRIPTION_COLOUR = "#555555";
const char* const WARNING_COLOUR = "#b22222";

QString qt_text(const std::string& text) {
    return QString::fromStdString(text);
}

// Texts shown in check boxes and radio buttons keep "&" as it is.
QString literal_label(const std::string& text) {
    // Qt takes a single "&" in a button label as the shortcut marker and "&&" as a literal one, so
    // "D:/R&B" is passed on as "D:/R&&B".
    return qt_text(text).replace('&', "&&");
}

// Adds a wrapped label to a page and returns it so that the caller can name, hide or refill it.
// The page owns the label, so callers must not delete it. Plain text is forced because paths and
// messages may hold "<" or "&", which Qt could otherwise read as markup.
QLabel* add_text(QVBoxLayout* page, const QString& text, const char* colour = nullptr) {
    auto* label = new QLabel(text);
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    if (colour) label->setStyleSheet(QString("color: %1").arg(colour));
    page->addWidget(label);
    return label;
}

void warn(QWidget* parent, const QString& text) {
    QMessageBox::warning(parent, "Tarvel", text);
}

class ModePage : public QWizardPage {
  public:
    explicit ModePage(SetupChoices& choices) {
        setTitle("How would you like to set up Tarvel?");
        auto* page = new QVBoxLayout(this);
        auto* group = new QButtonGroup(this);
        const auto add_mode = [&](bool advanced, const char* label, const char* text) {
            auto* choice = new QRadioButton(label);
            // Checked before the signal is connected: the stored mode is already the one shown, so
            // nothing has to be written back.
            choice->setChecked(choices.advanced == advanced);
            group->addButton(choice);
            // The handler outlives this constructor, so `choices` has to refer to the wizard's own
            // object. Changing the mode toggles both buttons, one off and one on; only the one
            // turned on stores its mode.
            connect(choice, &QRadioButton::toggled, this, [&choices, advanced](bool on) {
                if (on) choices.advanced = advanced;
            });
            page->addWidget(choice);
            QLabel* description = add_text(page, text, DESCRIPTION_COLOUR);
            description->setContentsMargins(24, 0, 0, 8);
        };
        add_mode(false, "Simple", MODE_TEXT_SIMPLE);
        add_mode(true, "Advanced", MODE_TEXT_ADVANCED);
        page->addStretch(1);
    }
};

// The libraries found, each a choice, and Browse for another; a browsed library joins the
// choices, so the page never shows a choice that is not selectable.
class LibraryPage : public QWizardPage {
  public:
    LibraryPage(SetupChoices& choices, const std::vector<std::string>& candidates,
                const FolderPicker& pick_folder)
        : choices_(choices), pick_folder_(pick_folder) {
        setTitle("Serato library");
        auto* page = new QVBoxLayout(this);
        if (candidates.empty()) {
            add_text(page, "No Serato library found - use Browse to locate your _Serato_ folder.",
                     WARNING_COLOUR)
                ->setObjectName("no_library");
        } else {
            add_text(page,
                     "Tarvel found these Serato libraries on this PC. Pick one, or browse for "
                     "another.")
                ->setObjectName("found_libraries");
        }
        // A layout of its own keeps a place for the choices above the notice and the Browse
        // button, so a library browsed later still lands among the others.
        choices_layout_ = new QVBoxLayout;
        page->addLayout(choices_layout_);
        serato4_ = add_text(page, "", WARNING_COLOUR);
        serato4_->setObjectName("serato4_notice");
        serato4_->hide();
        group_ = new QButtonGroup(this);
        // The notice label and the button group must exist by now. Selecting the first candidate
        // toggles its button at once, and that handler stores the path and fills the notice, so
        // the page starts out complete when a library was found.
        for (const std::string& candidate : candidates) add_choice(candidate);
        if (!candidates.empty()) select(candidates.front());

        auto* browse = new QPushButton("Browse...");
        browse->setObjectName("browse");
        auto* row = new QHBoxLayout;
        row->addWidget(browse);
        row->addStretch(1);
        page->addSpacing(8);
        page->addLayout(row);
        page->addStretch(1);
        connect(browse, &QPushButton::clicked, this, [this] { browse_for_library(); });
    }

    // QWizard keeps Next disabled while this is false and asks again on completeChanged, so
    // whatever changes the path has to emit that signal after storing it.
    bool isComplete() const override { return !choices_.subcrates.empty(); }

  private:
    void add_choice(const std::string& subcrates) {
        auto* choice = new QRadioButton(literal_label(subcrates));
        // The raw path is kept as a property because the label text has its "&" doubled and can't
        // be compared with a path.
        choice->setProperty("subcrates", qt_text(subcrates));
        group_->addButton(choice);
        // The path is captured by copy, since the parameter is a reference that may be gone when
        // the button is clicked. The button being turned off is ignored; the one turned on writes
        // the choice.
        connect(choice, &QRadioButton::toggled, this, [this, subcrates](bool on) {
            if (!on) return;
            choices_.subcrates = subcrates;
            const auto notice = serato4_warning(subcrates);
            serato4_->setText(notice ? qt_text(*notice) : QString());
            serato4_->setVisible(notice.has_value());
            emit completeChanged();
        });
        choices_layout_->addWidget(choice);
    }

    // Checks the button for this path, adding one first if there is none. All effects come from
    // the toggled handler, so selecting the library that is already checked changes nothing. Paths
    // are compared as exact text, so another spelling of the same folder becomes a second choice.
    void select(const std::string& subcrates) {
        for (QAbstractButton* choice : group_->buttons()) {
            if (choice->property("subcrates").toString() == qt_text(subcrates)) {
                choice->setChecked(true);
                return;
            }
        }
        add_choice(subcrates);
        // The group lists its buttons in the order they were added, so the last is the one just
        // made. The group is exclusive, so checking it clears the previous choice.
        group_->buttons().back()->setChecked(true);
    }

    void browse_for_library() {
        const QString start =
            choices_.subcrates.empty() ? QDir::homePath() : qt_text(choices_.subcrates);
        const auto picked =
            pick_folder_(this, "Choose your Serato _Serato_ folder (or Subcrates)", start);
        // Cancelling, or a folder that is turned down below, leaves the earlier choice as it was.
        if (!picked) return;
        const PickedLibrary library = pick_serato_library(*picked);
        if (!library.problem.empty()) {
            warn(this, qt_text(library.problem));
            return;
        }
        select(library.subcrates);
    }

    SetupChoices& choices_;
    const FolderPicker& pick_folder_;
    QVBoxLayout* choices_layout_ = nullptr;
    QButtonGroup* group_ = nullptr;
    QLabel* serato4_ = nullptr;
};

// Row i of the list widget always stands for choices_.folders[i]. There is no other link between
// the two, so adding, removing or any future sorting has to change both in the same way.
class FoldersPage : public QWizardPage {
  public:
    FoldersPage(SetupChoices& choices, const FolderPicker& pick_folder)
        : choices_(choices), pick_folder_(pick_folder) {
        setTitle("Music folders");
        auto* page = new QVBoxLayout(this);
        add_text(page,
                 "Choose the folder(s) Tarvel should mirror into Serato. Each subfolder with "
                 "music becomes a crate, and new music is synced automatically.");
        list_ = new QListWidget;
        list_->setObjectName("folders");
        list_->setTextElideMode(Qt::ElideMiddle);
        list_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
        page->addWidget(list_, 1);

        auto* add = new QPushButton("Add folder...");
        auto* remove = new QPushButton("Remove");
        auto* row = new QHBoxLayout;
        row->addWidget(add);
        row->addWidget(remove);
        row->addStretch(1);
        page->addLayout(row);
        connect(add, &QPushButton::clicked, this, [this] { add_folder(); });
        connect(remove, &QPushButton::clicked, this, [this] { remove_folder(); });
    }

    bool isComplete() const override { return !choices_.folders.empty(); }
    // Evaluated from the current mode, so going back and changing it alters the route. The other
    // pages keep QWizard's default of the next higher id, which makes the order of PageId part of
    // the flow.
    int nextId() const override {
        return choices_.advanced ? SetupWizard::OPTIONS_PAGE : SetupWizard::SUMMARY_PAGE;
    }

  private:
    void add_folder() {
        const auto picked = pick_folder_(this, "Choose a music folder to mirror", QDir::homePath());
        if (!picked) return;
        // Normalised before the duplicate check, so two spellings that normalise to the same path
        // are added once.
        const std::string folder = normalized_folder(*picked);
        auto& folders = choices_.folders;
        if (std::find(folders.begin(), folders.end(), folder) != folders.end()) return;
        folders.push_back(folder);
        list_->addItem(qt_text(folder));
        list_->item(list_->count() - 1)->setToolTip(qt_text(folder));
        emit completeChanged();
    }
    void remove_folder() {
        const QList<QListWidgetItem*> selected = list_->selectedItems();
        if (selected.isEmpty()) return;
        // The row serves as the index for both sides, so it is read before either changes.
        // Removing row 1 of A, B, C leaves A, C in the vector and in the list.
        const int row = list_->row(selected.front());
        choices_.folders.erase(choices_.folders.begin() + row);
        // takeItem hands the item over to the caller, who has to delete it.
        delete list_->takeItem(row);
        emit completeChanged();
    }

    SetupChoices& choices_;
    const FolderPicker& pick_folder_;
    QListWidget* list_ = nullptr;
};

// The settings the wizard offers, one editor each, as the settings table describes them.
class OptionsPage : public QWizardPage {
  public:
    explicit OptionsPage(SetupChoices& choices) : choices_(choices) {
        setTitle("Options");
        auto* form = new QFormLayout(this);
        form->setLabelAlignment(Qt::AlignRight | Qt::AlignVCenter);
        for (const Setting& row : settings_table()) {
            if (!row.wizard_option) continue;
            fields_.push_back(std::make_unique<SettingField>(row, this));
            fields_.back()->show_value(choices_.options);
            fields_.back()->add_to(*form);
        }
    }

    // The values are checked as the Settings tab checks them, with the same messages.
    bool validatePage() override {
        // The editors write into a copy. If a later field or the final check throws, the values
        // already taken are dropped with it and the stored options stay as they were.
        Config options = choices_.options;
        try {
            for (const auto& field : fields_) field->take_value(options);
            validate_config(options);
        } catch (const std::exception& error) {
            warn(this, QString::fromStdString(error.what()));
            return false;
        }
        choices_.options = std::move(options);
        return true;
    }

  private:
    SetupChoices& choices_;
    std::vector<std::unique_ptr<SettingField>> fields_;
};

class SummaryPage : public QWizardPage {
  public:
    explicit SummaryPage(const SetupChoices& choices) : choices_(choices) {
        setTitle("Ready to start");
        auto* page = new QVBoxLayout(this);
        summary_ = add_text(page, "");
        summary_->setObjectName("summary");
        page->addSpacing(12);
        add_text(page,
                 "Tarvel will start watching and mirror these folders into Serato. You can change "
                 "anything later in Settings.",
                 DESCRIPTION_COLOUR);
        page->addStretch(1);
    }

    // Runs whenever the page is entered with Next, so changes made after going back appear. The
    // library path is normalised here because the choice holds it as picked; the text then matches
    // what setup_settings writes.
    void initializePage() override {
        QStringList lines{QString("Mode: %1").arg(choices_.advanced ? "Advanced" : "Simple"),
                          "Serato Subcrates: " + qt_text(normalized_folder(choices_.subcrates)),
                          "Music folders:"};
        for (const std::string& folder : choices_.folders) lines << "  - " + qt_text(folder);
        summary_->setText(lines.join('\n'));
    }

  private:
    const SetupChoices& choices_;
    QLabel* summary_ = nullptr;
};

}  // namespace

Config setup_settings(const SetupChoices& choices) {
    // Options edited in advanced mode are ignored if the user went back and chose simple.
    Config cfg = choices.advanced ? choices.options : default_config();
    cfg.serato_subcrates = normalized_folder(choices.subcrates);
    // Drops any roots the base settings bring along, so only the chosen folders remain.
    cfg.roots.clear();
    for (const std::string& folder : choices.folders) {
        cfg.roots.push_back({normalized_folder(folder), false});
    }
    return cfg;
}

SetupWizard::SetupWizard(std::vector<std::string> candidates, FolderPicker pick_folder,
                         QWidget* parent)
    : QWizard(parent), pick_folder_(std::move(pick_folder)) {
    // An empty std::function tests false. The member, not the moved-from parameter, is filled in
    // and passed on, because the pages keep a reference to it.
    if (!pick_folder_) {
        pick_folder_ = [](QWidget* owner, const QString& title,
                          const QString& start) -> std::optional<std::string> {
            const QString folder = QFileDialog::getExistingDirectory(owner, title, start);
            if (folder.isEmpty()) return std::nullopt;
            return folder.toStdString();
        };
    }
    setWindowTitle("Tarvel setup");
    setWizardStyle(QWizard::ClassicStyle);
    setButtonText(QWizard::FinishButton, "Start");
    resize(720, 540);
    setMinimumSize(640, 480);

    // The wizard takes ownership of the pages. `candidates` is only read while the library page is
    // being built, so it may end with this constructor.
    setPage(MODE_PAGE, new ModePage(choices_));
    setPage(LIBRARY_PAGE, new LibraryPage(choices_, candidates, pick_folder_));
    setPage(FOLDERS_PAGE, new FoldersPage(choices_, pick_folder_));
    setPage(OPTIONS_PAGE, new OptionsPage(choices_));
    setPage(SUMMARY_PAGE, new SummaryPage(choices_));
    setStartId(MODE_PAGE);
}

void SetupWizard::accept() {
    const Config settings = setup_settings(choices_);
    try {
        write_setup_settings(settings);
    } catch (const std::exception& error) {
        warn(this, QString("The settings could not be saved: %1").arg(error.what()));
        return;
    }
    // Set only after the write succeeded, so a value here means the settings are on disk. The
    // early return above skips the base accept, which is what keeps the dialog open for another
    // try.
    result_ = settings;
    QWizard::accept();
}

bool run_setup_wizard() {
    SetupWizard wizard(find_serato_libraries());
    return wizard.exec() == QDialog::Accepted && wizard.saved_settings().has_value();
}

}  // namespace tarvel

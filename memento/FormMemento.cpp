// TFormMemento: the window, its pages, actions and the page flow.
#include "memento/FormMemento.h"

#include "memento/job/SegmentTranslation.h"
#include "platform/DebugOutput.h"
#include "store/DataModule.h"

#include <QAction>
#include <QCheckBox>
#include <QDoubleSpinBox>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPixmap>
#include <QProgressBar>
#include <QSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTimer>
#include <QToolBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace lumenote {
namespace {

// UpdateActions runs on this period, about ten times a second, which is how Next, Cancel and
// Delete follow the job's state without the job calling back for it.
constexpr int kUpdateIntervalMs = 100;

const char* const kIntroText =
    "Make memento steps.\n"
    "\n"
    "Step 1. Transcribe and Translate the audio\n"
    "Step 2. Split the audio to clips by AI \n"
    "Step 3. Specify the template of memento clips (chapters with or without transcribe and "
    "translation)\n"
    "Step 4. Generate the memento clip";

// A template entry: the list item owns its TTemplate.
class TTemplateItem : public QListWidgetItem {
 public:
  // Templates() casts every lstTemplate item to this type, so AddTemplate is the only way items
  // enter that list; deleting the item also destroys its template.
  TTemplateItem(const QString& text, TTemplateType type) : QListWidgetItem(text), Template(type) {}
  TTemplate Template;
};

QString TemplateText(TTemplateType type) {
  switch (type) {
    case TTemplateType::Raw:
      return QStringLiteral("Raw Audio");
    case TTemplateType::Transcribe:
      return QStringLiteral("Transcribe");
    case TTemplateType::Translate:
      return QStringLiteral("Translate");
    case TTemplateType::All:
      return QStringLiteral("Transribe and Translate");
  }
  // Reached only for a value outside the four enumerators; the item's caption is then empty.
  return {};
}

// addTab reparents the page to the tab widget, which then owns it. The title never shows because
// the tab strip is hidden.
QWidget* Page(QTabWidget* tabs, const QString& title) {
  auto* page = new QWidget;
  tabs->addTab(page, title);
  return page;
}

}  // namespace

// The order matters: the chapter page's tool buttons take the Add and Delete actions, so actions
// come first. The toolbar lays out tbcMain and uses actNext and actCancel, so it comes after the
// pages. The job's events reach the controls, so BindJob runs last.
TFormMemento::TFormMemento(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Make Memento"));
  resize(840, 480);
  CreateActions();
  CreatePages();
  CreateToolbar();
  BindJob();

  // FormCreate: the tab strip is hidden, so pages change only through Next.
  tbcMain->tabBar()->hide();
  tbcMain->setCurrentWidget(itemIntro);

  FUpdateTimer = new QTimer(this);
  FUpdateTimer->setInterval(kUpdateIntervalMs);
  connect(FUpdateTimer, &QTimer::timeout, this, [this] { UpdateActions(); });
  // The first pass runs at once so the actions are right before the first tick.
  FUpdateTimer->start();
  UpdateActions();
}

// The job, a member, stops its work and joins its threads before the controls go.
TFormMemento::~TFormMemento() { FUpdateTimer->stop(); }

void TFormMemento::CreateActions() {
  // Each trigger goes through Guarded, so a handler that throws a std::exception becomes an error
  // report instead of escaping the Qt slot.
  const auto make = [this](const QString& text, const std::function<void()>& handler) {
    auto* action = new QAction(text, this);
    connect(action, &QAction::triggered, this, [this, handler] { Guarded(handler); });
    return action;
  };
  actNext = make(QStringLiteral("Next"), [this] { actNextExecute(); });
  actCancel = make(QStringLiteral("Cancel"), [this] { actCancelExecute(); });
  actAddRaw = make(QStringLiteral("Raw Audio"), [this] { AddTemplate(TTemplateType::Raw); });
  actAddTranscribe =
      make(QStringLiteral("Transcribe"), [this] { AddTemplate(TTemplateType::Transcribe); });
  actAddTranslate =
      make(QStringLiteral("Translate"), [this] { AddTemplate(TTemplateType::Translate); });
  actAddAll = make(QStringLiteral("Transcribe and Translate"),
                   [this] { AddTemplate(TTemplateType::All); });
  // Deleting an item removes it from the list. With no current item this deletes a null pointer,
  // which does nothing, and actDeleteUpdate keeps Delete disabled then.
  actDelete = make(QStringLiteral("Delete"), [this] { delete lstTemplate->currentItem(); });
  const auto& images = dmApp().ilImages();
  actNext->setIcon(images.at(TdmApp::iiNext));
  actCancel->setIcon(images.at(TdmApp::iiCancel));
}

void TFormMemento::CreatePages() {
  tbcMain = new QTabWidget(this);
  CreateIntroPage();
  CreateTranslatePage();
  CreateChapterPage();
  CreateConversionPage();
}

void TFormMemento::CreateIntroPage() {
  itemIntro = Page(tbcMain, QStringLiteral("Intro"));
  lblIntro = new QLabel(QString::fromUtf8(kIntroText), itemIntro);
  QFont font = lblIntro->font();
  font.setPointSize(30);
  lblIntro->setFont(font);
  lblIntro->setWordWrap(true);
  lblIntro->setAlignment(Qt::AlignLeft | Qt::AlignTop);
  auto* layout = new QVBoxLayout(itemIntro);
  layout->addWidget(lblIntro);
}

void TFormMemento::CreateTranslatePage() {
  itemTranslate = Page(tbcMain, QStringLiteral("Translate"));
  lblTrans = new QLabel(QStringLiteral("Transcribing the audio"), itemTranslate);
  pbTranslate = new QProgressBar(itemTranslate);
  pbTranslate->setRange(0, 100);
  pbTranslate->setValue(0);
  auto* layout = new QVBoxLayout(itemTranslate);
  layout->addStretch();
  layout->addWidget(lblTrans);
  layout->addWidget(pbTranslate);
  layout->addStretch();
}

void TFormMemento::CreateChapterPage() {
  itemChapter = Page(tbcMain, QStringLiteral("Chapter"));
  lstSubtitle = new QListWidget(itemChapter);
  edtDuration = new QSpinBox(itemChapter);
  // Segment length runs from 1 minute up to 24 * 60 = 1440 minutes, that is, one day.
  edtDuration->setRange(1, 24 * 60);
  edtDuration->setValue(1);
  edtSegCount = new QSpinBox(itemChapter);
  edtSegCount->setRange(1, 1000);
  edtSegCount->setValue(3);
  lstTemplate = new QListWidget(itemChapter);

  auto* settings = new QVBoxLayout;
  settings->addWidget(new QLabel(QStringLiteral("Segment Duration(Minutes):"), itemChapter));
  settings->addWidget(edtDuration);
  settings->addWidget(new QLabel(QStringLiteral("Segment Count"), itemChapter));
  settings->addWidget(edtSegCount);
  chkSentences = new QCheckBox(QStringLiteral("Cut at sentence ends"), itemChapter);
  chkSentences->setToolTip(QStringLiteral(
      "Clips hold whole sentences, each cut widened by the paddings; a subtitle file is written "
      "beside each clip"));
  settings->addWidget(chkSentences);
  // This builds one labelled spin box row. The boxes start disabled because chkSentences starts
  // unchecked, and toggled keeps them enabled exactly while it is checked.
  const auto padding = [this, settings](const QString& caption) {
    auto* box = new QDoubleSpinBox(itemChapter);
    box->setRange(0, 5);
    box->setDecimals(2);
    box->setSingleStep(0.05);
    box->setValue(kDefaultSentencePadding);
    box->setEnabled(false);
    auto* label = new QLabel(caption, itemChapter);
    label->setBuddy(box);
    // The accessible name is the caption without the mnemonic '&' and the ':'; for example,
    // "Padding &before (seconds):" becomes "Padding before (seconds)".
    box->setAccessibleName(QString(caption).remove(QLatin1Char('&')).remove(QLatin1Char(':')));
    connect(chkSentences, &QCheckBox::toggled, box, &QWidget::setEnabled);
    auto* row = new QHBoxLayout;
    row->addWidget(label);
    row->addWidget(box);
    settings->addLayout(row);
    return box;
  };
  edtPadBefore = padding(QStringLiteral("Padding &before (seconds):"));
  edtPadAfter = padding(QStringLiteral("Padding &after (seconds):"));
  settings->addWidget(new QLabel(QStringLiteral("Memento Generation Template"), itemChapter));
  // A stretch of 1 gives the template list the column's spare height.
  settings->addWidget(lstTemplate, 1);
  auto* buttons = new QHBoxLayout;
  for (QAction* action : {actAddRaw, actAddTranscribe, actAddTranslate, actAddAll, actDelete}) {
    auto* button = new QToolButton(itemChapter);
    button->setDefaultAction(action);
    buttons->addWidget(button);
  }
  buttons->addStretch();
  settings->addLayout(buttons);

  auto* layout = new QHBoxLayout(itemChapter);
  layout->addWidget(lstSubtitle, 1);
  layout->addLayout(settings, 1);
}

void TFormMemento::CreateConversionPage() {
  itemConversion = Page(tbcMain, QStringLiteral("Conversion"));
  lblTrans1 = new QLabel(QStringLiteral("Converting Video"), itemConversion);
  pbConversion = new QProgressBar(itemConversion);
  pbConversion->setRange(0, 100);
  pbConversion->setValue(0);
  imgPreview = new QLabel(itemConversion);
  imgPreview->setAlignment(Qt::AlignCenter);
  // A label holding a pixmap would otherwise keep at least the pixmap's size. OnPreview scales
  // each frame to imgPreview->size(), so without this minimum the preview could grow but never
  // shrink.
  imgPreview->setMinimumSize(1, 1);
  lstLog = new QListWidget(itemConversion);
  // The log stays hidden, but OnLog still fills it.
  lstLog->hide();
  auto* layout = new QVBoxLayout(itemConversion);
  layout->addWidget(lblTrans1);
  layout->addWidget(pbConversion);
  layout->addWidget(imgPreview, 1);
  layout->addWidget(lstLog);
}

void TFormMemento::CreateToolbar() {
  auto* toolbar = new QToolBar(this);
  toolbar->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  // The expanding spacer pushes Next and Cancel to the right end of the toolbar.
  auto* spacer = new QWidget(toolbar);
  spacer->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  toolbar->addWidget(spacer);
  btnNext = new QToolButton(toolbar);
  btnNext->setDefaultAction(actNext);
  btnNext->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  btnCancel = new QToolButton(toolbar);
  btnCancel->setDefaultAction(actCancel);
  btnCancel->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
  toolbar->addWidget(btnNext);
  toolbar->addWidget(btnCancel);

  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(tbcMain, 1);
  layout->addWidget(toolbar);
}

void TFormMemento::BindJob() {
  // The header states that these events arrive on the UI thread, so they touch the controls
  // directly.
  FJob.OnTranscriptionProgress = [this](int percent) { pbTranslate->setValue(percent); };
  FJob.OnTranslationProgress = [this](int32_t done, int32_t total) { ShowTranslationProgress(done, total); };
  FJob.OnTranscribed = [this](const std::string& failures) { TranscriptionFinished(failures); };
  FJob.OnTranscriptionFailed = [this](const std::string& message) {
    // The run has ended: the user can leave by Cancel.
    UpdateActions();
    ReportError(QString::fromStdString(message));
  };
  FJob.OnGenerationProgress = [this](int percent) { pbConversion->setValue(percent); };
  FJob.OnPreview = [this](const QImage& frame) {
    imgPreview->setPixmap(QPixmap::fromImage(frame).scaled(imgPreview->size(), Qt::KeepAspectRatio,
                                                           Qt::SmoothTransformation));
  };
  // trimmed drops leading and trailing whitespace, such as a line's final newline, from the list
  // entry.
  FJob.OnLog = [this](const std::string& line) { lstLog->addItem(QString::fromStdString(line).trimmed()); };
  FJob.OnNote = [this](const std::string& note) { ReportError(QString::fromStdString(note)); };
  FJob.OnGenerated = [this](const std::vector<std::string>& failures) { GenerationFinished(failures); };
  // This calls the base reject, not the override, so it does not ask the job to stop a second
  // time. A stop left pending by reject or by the close box ends here and closes the window.
  FJob.OnStopped = [this] { QDialog::reject(); };
}

// Only std::exception is caught; any other thrown type leaves the handler.
void TFormMemento::Guarded(const std::function<void()>& handler) {
  try {
    handler();
  } catch (const std::exception& error) {
    ReportError(QString::fromStdString(error.what()));
  }
}

void TFormMemento::ReportError(const QString& message) {
  if (OnErrorReport) {
    OnErrorReport(message);
  } else {
    OutputDebugLine("memento: " + message.toStdString());
  }
}

// ---- page flow -----------------------------------------------------------------------------

void TFormMemento::actNextExecute() {
  QWidget* page = tbcMain->currentWidget();
  // The translate page has no branch. TranscriptionFinished moves off that page by itself.
  if (page == itemIntro) {
    StartTranscription();
  } else if (page == itemChapter) {
    StartGeneration();
  } else if (page == itemConversion) {
    // On the last page, Next (shown as "Finish") closes the dialog with the result Accepted.
    accept();
  }
}

void TFormMemento::actNextUpdate() {
  QWidget* page = tbcMain->currentWidget();
  bool enabled = true;
  if (page == itemTranslate) enabled = !IsTranslating();
  // The chapter page needs at least one template; TranscriptionFinished adds two, so Next starts
  // enabled there.
  if (page == itemChapter) enabled = lstTemplate->count() > 0;
  if (page == itemConversion) enabled = IsConverted();
  actNext->setEnabled(enabled);
  actNext->setText(page == itemConversion ? QStringLiteral("Finish") : QStringLiteral("Next"));
}

void TFormMemento::actCancelExecute() { reject(); }

// Cancel is always there: while the work runs it stops it before the window closes.
void TFormMemento::actCancelUpdate() { actCancel->setEnabled(true); }

void TFormMemento::actDeleteUpdate() { actDelete->setEnabled(lstTemplate->currentItem() != nullptr); }

void TFormMemento::UpdateActions() {
  // Runs several times a second: a failure is logged rather than shown.
  try {
    actNextUpdate();
    actCancelUpdate();
    actDeleteUpdate();
  } catch (const std::exception& error) {
    OutputDebugLine(std::string("memento update: ") + error.what());
  }
}

void TFormMemento::AddTemplate(TTemplateType type) {
  // The list takes ownership of the new item.
  lstTemplate->addItem(new TTemplateItem(TemplateText(type), type));
}

std::vector<TTemplateType> TFormMemento::Templates() const {
  std::vector<TTemplateType> types;
  for (int i = 0; i < lstTemplate->count(); ++i) {
    // The static_cast holds because AddTemplate is the only source of items.
    types.push_back(static_cast<const TTemplateItem*>(lstTemplate->item(i))->Template.TemplateType);
  }
  return types;
}

// ---- the job's phases ------------------------------------------------------------------------

void TFormMemento::StartTranscription() {
  // The page switch comes before the job starts, so progress reported at once lands on a visible
  // bar. The following UpdateActions then disables Next while IsTranslating is true.
  tbcMain->setCurrentWidget(itemTranslate);
  lblTrans->setText(QStringLiteral("Transcribing the audio"));
  FJob.StartTranscription();
  UpdateActions();
}

void TFormMemento::ShowTranslationProgress(int32_t done, int32_t total) {
  lblTrans->setText(QString::fromStdString(TranslationProgressText(done, total)));
  // done is widened to 64 bits before the multiply, so done * 100 cannot overflow. For example,
  // done 3 and total 8 give 300 / 8 = 37 percent; a total of 0 shows 100.
  pbTranslate->setValue(total > 0 ? static_cast<int>(int64_t{done} * 100 / total) : 100);
}

void TFormMemento::TranscriptionFinished(const std::string& translationFailures) {
  // The segments fill the subtitle list, in the job's order, for the chapter page.
  for (const auto& segment : FJob.Segments()) {
    lstSubtitle->addItem(QString::fromStdString(segment->Text));
  }
  AddTemplate(TTemplateType::Raw);
  AddTemplate(TTemplateType::Transcribe);
  tbcMain->setCurrentWidget(itemChapter);
  UpdateActions();
  // Translation failures are reported after the switch, so the chapter page is already usable
  // behind the report.
  if (!translationFailures.empty()) ReportError(QString::fromStdString(translationFailures));
}

// A failed check leaves the chapter page, so the user can mend it and press Next again.
void TFormMemento::StartGeneration() {
  TGenerationSettings settings;
  settings.SegmentMinutes = edtDuration->value();
  settings.SegmentsPerClip = edtSegCount->value();
  settings.Templates = Templates();
  settings.SentenceAligned = chkSentences->isChecked();
  settings.StartPadding = edtPadBefore->value();
  settings.EndPadding = edtPadAfter->value();
  // If the job rejects the settings by throwing, the page switch below is skipped and Guarded
  // reports the exception.
  FJob.StartGeneration(settings);
  tbcMain->setCurrentWidget(itemConversion);
  UpdateActions();
}

void TFormMemento::GenerationFinished(const std::vector<std::string>& failures) {
  UpdateActions();
  // Success is silent; failures are joined, one per line, into a single report.
  if (failures.empty()) return;
  std::string message = "Some memento clips could not be made:";
  for (const std::string& line : failures) message += "\n" + line;
  ReportError(QString::fromStdString(message));
}

// ---- closing ---------------------------------------------------------------------------------

void TFormMemento::ShowCancelling() {
  // Both labels are set because either the translate page or the conversion page may be showing.
  lblTrans->setText(QStringLiteral("Cancelling"));
  lblTrans1->setText(QStringLiteral("Cancelling"));
}

void TFormMemento::StopWork() {
  // With nothing running there is nothing to stop, and the labels keep their text.
  if (!FJob.Busy()) return;
  ShowCancelling();
  FJob.Stop();
  UpdateActions();
}

bool TFormMemento::RequestStopWork() {
  // Idle counts as stopped, so the caller closes at once.
  if (!FJob.Busy()) return true;
  ShowCancelling();
  const bool stopped = FJob.RequestStop();
  UpdateActions();
  return stopped;
}

// A close from the window system (the close box) may wait for a model load; one the program
// makes (its end, a test) must not return before the work has stopped.
void TFormMemento::closeEvent(QCloseEvent* event) {
  try {
    // A close made by the program is not spontaneous and waits in StopWork; the close box is
    // spontaneous and only requests the stop.
    if (!event->spontaneous()) {
      StopWork();
    } else if (!RequestStopWork()) {
      // The window stays open; OnStopped closes it once the pending stop ends.
      event->ignore();
      return;
    }
  } catch (const std::exception& error) {
    // A failed stop is logged, and the window still closes.
    OutputDebugLine(std::string("memento: stopping the work failed: ") + error.what());
  }
  QDialog::closeEvent(event);
}

void TFormMemento::reject() {
  try {
    // A std::exception thrown while stopping falls through to the close below.
    if (!RequestStopWork()) return;  // closed when the pending stop finishes
  } catch (const std::exception& error) {
    OutputDebugLine(std::string("memento: stopping the work failed: ") + error.what());
  }
  QDialog::reject();
}

}  // namespace lumenote

// TFormMemento: the window, its pages, actions and the page flow.
#include "memento/FormMemento.h"

#include "platform/DebugOutput.h"
#include "store/DataModule.h"

#include <QAction>
#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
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
  return {};
}

QWidget* Page(QTabWidget* tabs, const QString& title) {
  auto* page = new QWidget;
  tabs->addTab(page, title);
  return page;
}

}  // namespace

TFormMemento::TFormMemento(QWidget* parent) : QDialog(parent) {
  setWindowTitle(QStringLiteral("Make Memento"));
  resize(840, 480);
  CreateActions();
  CreatePages();
  CreateToolbar();
  BindComponents();

  // FormCreate: the tab strip is hidden, so pages change only through Next.
  tbcMain->tabBar()->hide();
  tbcMain->setCurrentWidget(itemIntro);
  wisTrans.SetModel(kWhisperModelFile);

  FUpdateTimer = new QTimer(this);
  FUpdateTimer->setInterval(kUpdateIntervalMs);
  connect(FUpdateTimer, &QTimer::timeout, this, [this] { UpdateActions(); });
  FUpdateTimer->start();
  UpdateActions();
}

TFormMemento::~TFormMemento() {
  FUpdateTimer->stop();
  // The starter uses the recogniser: it ends before the recogniser does.
  JoinStarter();
  // The converter and the recogniser are members: their destructors stop what still runs and
  // join their workers before the window's lists go.
}

void TFormMemento::CreateActions() {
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
  settings->addWidget(new QLabel(QStringLiteral("Memento Generation Template"), itemChapter));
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
  imgPreview->setMinimumSize(1, 1);
  lstLog = new QListWidget(itemConversion);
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

void TFormMemento::BindComponents() {
  wisTrans.SetLanguage("auto");
  wisTrans.OnProgress = [this](TFMXWhisper* sender, int progress) { wisTransProgress(sender, progress); };
  wisTrans.OnFinish = [this](TFMXWhisper* sender) { wisTransFinish(sender); };
  cnvClip.SetLogLevel(llError);
  cnvClip.SetVideoBufferInterval(kPreviewEvery);
  cnvClip.OnProgress = [this](TObject* sender) { cnvClipProgress(sender); };
  cnvClip.OnTaskComplete = [this](TObject* sender, int32_t index) { cnvClipTaskComplete(sender, index); };
  cnvClip.OnVideoBuffer = [this](TObject* sender, TAVBitmap& bitmap, double timeStamp, bool& modified) {
    cnvClipVideoBuffer(sender, bitmap, timeStamp, modified);
  };
  cnvClip.OnLog = [this](TObject* sender, int32_t level, const std::string& log) {
    cnvClipLog(sender, level, log);
  };
  cnvClip.OnError = [this](TObject* sender, const std::string& errorMsg, const std::string& log,
                           bool& handled) { cnvClipError(sender, errorMsg, log, handled); };
}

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
  if (page == itemIntro) {
    StartTranscription();
  } else if (page == itemChapter) {
    StartGeneration();
  } else if (page == itemConversion) {
    accept();
  }
}

void TFormMemento::actNextUpdate() {
  QWidget* page = tbcMain->currentWidget();
  bool enabled = true;
  if (page == itemTranslate) enabled = !Translating;
  if (page == itemChapter) enabled = lstTemplate->count() > 0;
  if (page == itemConversion) enabled = Converted;
  actNext->setEnabled(enabled);
  actNext->setText(page == itemConversion ? QStringLiteral("Finish") : QStringLiteral("Next"));
}

void TFormMemento::actCancelExecute() { QDialog::reject(); }

void TFormMemento::actCancelUpdate() {
  QWidget* page = tbcMain->currentWidget();
  bool enabled = true;
  if (page == itemTranslate) enabled = !Translating;
  if (page == itemConversion) enabled = false;
  actCancel->setEnabled(enabled);
}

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
  lstTemplate->addItem(new TTemplateItem(TemplateText(type), type));
}

std::vector<TTemplateType> TFormMemento::Templates() const {
  std::vector<TTemplateType> types;
  for (int i = 0; i < lstTemplate->count(); ++i) {
    types.push_back(static_cast<const TTemplateItem*>(lstTemplate->item(i))->Template.TemplateType);
  }
  return types;
}

// ---- closing ---------------------------------------------------------------------------------

bool TFormMemento::Busy() const { return Translating || (FGenerating && !Converted); }

bool TFormMemento::RefuseWhileBusy() {
  if (!Busy()) return false;
  ReportError(Translating
                  ? QStringLiteral("The recording is still being transcribed and translated. "
                                   "Please wait until it has finished.")
                  : QStringLiteral("The memento clips are still being generated. "
                                   "Please wait until Finish is enabled."));
  return true;
}

void TFormMemento::closeEvent(QCloseEvent* event) {
  if (RefuseWhileBusy()) {
    event->ignore();
    return;
  }
  QDialog::closeEvent(event);
}

void TFormMemento::reject() {
  if (RefuseWhileBusy()) return;
  QDialog::reject();
}

}  // namespace lumenote

#include "app/pages/PlayerPage.h"

#include "app/pages/ToolBarNames.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QVBoxLayout>

namespace lumenote {
namespace {

constexpr int kToolbarIconSize = 32;

QToolButton* ActionButton(QToolBar* bar, QAction* action, Qt::ToolButtonStyle style) {
  auto* button = new QToolButton(bar);
  button->setDefaultAction(action);
  button->setToolButtonStyle(style);
  bar->addWidget(button);
  return button;
}

}  // namespace

TPlayerPage::TPlayerPage(QAction* actBack, QAction* actPlay, QAction* actRecord, QWidget* parent)
    : QWidget(parent) {
  CreateNavigationBar(actBack);
  CreateVideoView();
  CreatePlayBar(actPlay, actRecord);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(0);
  layout->addWidget(tlbNav);
  layout->addWidget(AVView1, 1);
  layout->addWidget(tlbPlay);
}

void TPlayerPage::CreateNavigationBar(QAction* actBack) {
  tlbNav = new QToolBar(this);
  tlbNav->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
  NameOverflowButton(*tlbNav);
  btnBack = ActionButton(tlbNav, actBack, Qt::ToolButtonIconOnly);
  // The action's text is its name ("actBack"); the picture alone says Back, so the button says
  // it in words to assistive technology.
  btnBack->setAccessibleName(QStringLiteral("Back"));
}

void TPlayerPage::CreateVideoView() {
  // Black, filling the page, pictures drawn without interpolation, the indicator in its centre.
  AVView1 = new TAVView(this);
  AVView1->SetBackgroundColor(0xFF000000);
  AVView1->SetDisableInterpolation(true);
  AVView1->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
  aiLoading = new TActivityIndicator(AVView1);
  auto* viewLayout = new QGridLayout(AVView1);
  viewLayout->addWidget(aiLoading, 0, 0, Qt::AlignCenter);
}

void TPlayerPage::CreatePlayBar(QAction* actPlay, QAction* actRecord) {
  tlbPlay = new QToolBar(this);
  tlbPlay->setIconSize(QSize(kToolbarIconSize, kToolbarIconSize));
  NameOverflowButton(*tlbPlay);
  btnPlay = ActionButton(tlbPlay, actPlay, Qt::ToolButtonTextBesideIcon);
  btnRecord = ActionButton(tlbPlay, actRecord, Qt::ToolButtonTextBesideIcon);

  auto* right = new QWidget(tlbPlay);
  right->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
  auto* rightLayout = new QHBoxLayout(right);
  rightLayout->setContentsMargins(0, 0, 4, 0);
  rightLayout->addStretch(1);
  lblRecord = new QLabel(right);
  lblRecord->setFixedWidth(120);
  QSizePolicy keepPlace = lblRecord->sizePolicy();
  keepPlace.setRetainSizeWhenHidden(true);  // the switches stay put when the label hides
  lblRecord->setSizePolicy(keepPlace);
  lblRecord->setVisible(false);
  swtTranscribe = new QCheckBox(QStringLiteral("Transcribe"), right);
  swtTranscribe->setChecked(true);
  swtTranslate = new QCheckBox(QStringLiteral("Translate"), right);
  swtTranslate->setChecked(true);
  rightLayout->addWidget(lblRecord);
  rightLayout->addWidget(swtTranscribe);
  rightLayout->addWidget(swtTranslate);
  tlbPlay->addWidget(right);
}

}  // namespace lumenote

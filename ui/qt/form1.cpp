#include "ui/qt/form1.h"

#include <QCloseEvent>
#include <QIcon>
#include <QResizeEvent>
#include <QScreen>
#include <QSettings>
#include <QTimer>
#include <cstdlib>

// The icons are compiled into this static library; its users need not know.
static void InitIconResources() { Q_INIT_RESOURCE(sorvane); }

namespace sorvane::qt {

namespace {

QSettings UserSettings() { return QSettings(QStringLiteral("Sorvane"), QStringLiteral("Sorvane")); }

QString Caption(TextId id, Language language) {
  const std::string_view text = Text(id, language);
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

}  // namespace

Form1::Form1(Log& log, bool deepAtLaunch)
    : log_(log),
      text1_(new Text1(this, [this](std::vector<std::filesystem::path> files) { Open(std::move(files)); })),
      drops_(log),
      deepMode_(new QAction(Caption(TextId::kDeepModeItem, drops_.language()), this)) {
  setObjectName(QStringLiteral("Form1"));
  setWindowTitle(QStringLiteral("Sorvane"));
  InitIconResources();
  QIcon icon;
  for (int size : {16, 32, 48, 256}) {
    icon.addFile(QStringLiteral(":/icons/sorvane-%1.png").arg(size), QSize(size, size));
  }
  setWindowIcon(icon);
  const qreal scale = screen() != nullptr ? screen()->logicalDotsPerInch() / 96.0 : 1.0;
  resize(qRound(kClientWidth * scale), qRound(kClientHeight * scale));
  text1_->setGeometry(0, 0, width(), height());
  log_.Attach(text1_);

  deepMode_->setObjectName(QStringLiteral("DeepMode"));
  deepMode_->setCheckable(true);
  const bool deep = deepAtLaunch || UserSettings().value(QLatin1String(kDeepSetting), false).toBool();
  deepMode_->setChecked(deep);
  drops_.SetMode(deep ? RepairMode::kDeep : RepairMode::kDefault);
  connect(deepMode_, &QAction::toggled, this, [this](bool on) {
    drops_.SetMode(on ? RepairMode::kDeep : RepairMode::kDefault);
    QSettings settings = UserSettings();
    settings.setValue(QLatin1String(kDeepSetting), on);
    settings.sync();
  });
  text1_->setContextMenuPolicy(Qt::CustomContextMenu);
  connect(text1_, &QWidget::customContextMenuRequested, this, [this](const QPoint& pos) {
    QMenu* menu = CreateLogMenu(pos);
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(text1_->viewport()->mapToGlobal(pos));
  });
}

QMenu* Form1::CreateLogMenu(const QPoint& pos) {
  QMenu* menu = text1_->createStandardContextMenu(pos);
  menu->addSeparator();
  menu->addAction(deepMode_);
  return menu;
}

Form1::~Form1() { log_.Attach(nullptr); }

void Form1::Load() { RunStartup(log_, drops_.mode(), drops_.language()); }

void Form1::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  text1_->setGeometry(0, 0, width(), height());
}

void Form1::closeEvent(QCloseEvent* event) {
  if (drops_.busy()) {
    // Closing ends the program at once, also in the middle of a drop. Nothing
    // is lost: a copy takes its name whole, on this thread between two event
    // pumps, and only once its file's lines are in the log; the copies the
    // workers have written and not named yet go with the process.
    std::_Exit(EXIT_SUCCESS);
  }
  event->accept();
}

void Form1::RunDrops() {
  // Called from the event loop, which has just processed the window's events.
  log_.EventsJustProcessed();
  drops_.RunPending();
  log_.Flush();
}

void Form1::Open(std::vector<std::filesystem::path> paths) {
  drops_.Enqueue(std::move(paths));
  // Processed from the event loop, so the drag source hears at once that the
  // drop was taken. A drop that comes while one runs waits in the queue.
  if (!drops_.busy()) QTimer::singleShot(0, this, [this] { RunDrops(); });
}

}  // namespace sorvane::qt

// zebtray: the hidden main form TDispatcher: the tray icon and its menu, the
// state icons and the blink, the options command and the exit hand-shake.
#include "ui/zebtray.h"

#include <QAction>
#include <QApplication>
#include <QCloseEvent>
#include <QCursor>
#include <QMenu>
#include <QMessageBox>
#include <QSystemTrayIcon>
#include <QThread>
#include <QTimer>
#include <cstdio>
#include <memory>

#include "core/zebnewmail.h"
#include "core/zebstart.h"
#include "core/zebtext.h"
#include "ui/zeb1.h"
#include "ui/zebbox.h"
#include "ui/zebdesktop.h"
#include "ui/zebicons.h"
#include "ui/zebnotify.h"
#include "ui/zebshower.h"

void SetUpApplication() {
  QApplication::setApplicationName("Zeb");
  QGuiApplication::setDesktopFileName("zeb");
  QApplication::setQuitOnLastWindowClosed(false);
  QApplication::setWindowIcon(ZebIcon(TZebIconKind::Normal));
  if (qApp) KeepWindowsOutOfTaskbar(*qApp);
}

void BringBack(QWidget* window) {
  if (!window || !window->isVisible()) return;
  MoveToCurrentDesktop(window);
  if (window->windowState() & Qt::WindowMinimized)
    window->setWindowState((window->windowState() & ~Qt::WindowMinimized) | Qt::WindowActive);
  window->show();
  window->raise();
  window->activateWindow();
}

void TStartupScreen::ErrorBox(const std::string& text) {
  ShowErrorBox(QApplication::activeModalWidget(),
               QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

TDispatcher::TDispatcher(bool startScanner, QWidget* parent)
    : QWidget(parent, Qt::Tool),
      Tray(new QSystemTrayIcon(this)),
      TrayMenu(new QMenu(this)),
      TrayAnimation(new QTimer(this)),
      NormalImage(ZebIcon(TZebIconKind::Normal)),
      ScanningImage(ZebIcon(TZebIconKind::Scanning)),
      BusyImage(ZebIcon(TZebIconKind::Busy)),
      Icons{ZebIcon(TZebIconKind::NewBlue), ZebIcon(TZebIconKind::NewGreen)},
      NewMail(new TNewMailWatch(this)) {
  setObjectName("Dispatcher");
  setWindowTitle("Dispatcher");
  setAccessibleName("Dispatcher");

  Tray->setObjectName("Tray");
  TrayMenu->setObjectName("TrayMenu");
  TrayMenu->setAccessibleName("Zeb");
  Options = TrayMenu->addAction(tr("&Options..."));
  Options->setObjectName("Options");
  N1 = TrayMenu->addSeparator();
  N1->setObjectName("N1");
  Exit1 = TrayMenu->addAction(tr("E&xit"));
  Exit1->setObjectName("Exit1");
  connect(Options, &QAction::triggered, this, &TDispatcher::OptionsClick);
  connect(Exit1, &QAction::triggered, this, &TDispatcher::Exit1Click);
  ReadMail = new QAction(tr("&Read mail"), TrayMenu);
  ReadMail->setObjectName("ReadMail");
  TrayMenu->insertAction(Options, ReadMail);
  connect(ReadMail, &QAction::triggered, this, &TDispatcher::ReadMailClick);
  MarkSeen = new QAction(tr("Mark all as &seen"), TrayMenu);
  MarkSeen->setObjectName("MarkSeen");
  TrayMenu->insertAction(Options, MarkSeen);
  connect(MarkSeen, &QAction::triggered, this, &TDispatcher::MarkSeenClick);
  UpdateReadMail();
  // A click on the notification opens the box with the areas it named
  // first.
  connect(NewMail, &TNewMailWatch::PopupRequested, this, [this] {
    if (shower_) shower_->PutFirst(NewMail->NamedAreas());
    PopupNearTray();
  });
  connect(NewMail, &TNewMailWatch::ReaderRequested, this, &TDispatcher::ReadMailClick);
  Tray->setContextMenu(TrayMenu);

  TrayAnimation->setObjectName("TrayAnimation");
  TrayAnimation->setInterval(kBlinkMs);
  connect(TrayAnimation, &QTimer::timeout, this, &TDispatcher::AnimationStep);

  connect(Tray, &QSystemTrayIcon::activated, this, [this](QSystemTrayIcon::ActivationReason reason) {
    if (reason == QSystemTrayIcon::Trigger) {
      const QPoint at = QCursor::pos();
      TrayClick(at.x(), at.y());
    }
  });

  Tray->setIcon(NormalImage);
  hint_ = QString::fromStdString(TranslateText("Hint", "No new messages."));
  Tray->setToolTip(hint_);
  if (!QSystemTrayIcon::isSystemTrayAvailable())
    std::fprintf(stderr,
                 "zeb: no system tray is available; Zeb keeps running and shows its icon "
                 "as soon as a tray appears.\n");
  // Qt docks the icon by itself once a tray shows up.
  Tray->show();

  SetScreen(this);
  FormCreate(startScanner);
}

TDispatcher::~TDispatcher() {
  if (scannerStarted_) {
    if (!IsScannerFinished()) RunExitHandshake();
    JoinScannerThread();
  }
  if (GetScreen() == this) SetScreen(nullptr);
}

void TDispatcher::FormCreate(bool startScanner) {
  if (!startScanner) return;
  StartScannerThread(Core());
  scannerStarted_ = true;
  if (FirstRun) {
    ShowFirstRunBox();
    if (exitPending_)
      FinishExit();
    else
      OptionsClick();
  }
}

// Before the options dialog opens by itself: why, and where the areas go.
void TDispatcher::ShowFirstRunBox() {
  QMessageBox box(QMessageBox::Information, "Zeb", PlainText(QString::fromLocal8Bit(FirstRunText(CurrentFolder()))),
                  QMessageBox::Ok);
  box.setTextFormat(Qt::PlainText);
  box.setObjectName("FirstRunBox");
  box.setAccessibleName("Zeb");
  box.setWindowFlag(Qt::Tool, true);
  box.setWindowModality(Qt::WindowModal);
  ++modalDepth_;
  box.exec();
  --modalDepth_;
}

// Over the options dialog when it is open (saving zeb.ctl can fail there).
// While Zeb is ending the text also goes to standard error, so that it is
// kept wherever Zeb's output is.
void TDispatcher::ErrorBox(const std::string& text) {
  if (exitPending_ || closed_) std::fprintf(stderr, "zeb: %s\n", PrintableText(text, true).c_str());
  ShowErrorBox(QApplication::activeModalWidget(),
               QString::fromLocal8Bit(text.data(), static_cast<qsizetype>(text.size())));
}

void TDispatcher::ErrorBoxLater(const std::string& text) {
  QMetaObject::invokeMethod(
      this, [this, text] { ErrorBox(text); }, Qt::QueuedConnection);
}

void TDispatcher::ShowTrayIcon(TTrayImage image, const std::string& hint) {
  const QString text = QString::fromLocal8Bit(hint.data(), static_cast<qsizetype>(hint.size()));
  QMetaObject::invokeMethod(
      this, [this, image, text] { ApplyTrayIcon(image, text); }, Qt::QueuedConnection);
}

void TDispatcher::StartNewMessageAnimation(const std::string& hint) {
  const QString text = QString::fromLocal8Bit(hint.data(), static_cast<qsizetype>(hint.size()));
  QMetaObject::invokeMethod(
      this, [this, text] { ApplyAnimation(text); }, Qt::QueuedConnection);
}

void TDispatcher::ScanFinished(const TScanReport& report) {
  // One copy of the report goes across, however often the call is moved.
  // The analyzer reports the slot object made for the lambda as leaked: it
  // cannot see that invokeMethod hands it to the queued call event, which
  // destroys it after the call (or at once when the call cannot be queued).
  // NOLINTNEXTLINE(clang-analyzer-cplusplus.NewDeleteLeaks)
  QMetaObject::invokeMethod(
      this,
      [this, shared = std::make_shared<const TScanReport>(report)] {
        UpdateReadMail();
        NewMail->Scanned(*shared);
      },
      Qt::QueuedConnection);
}

QString TDispatcher::CurrentHint() const { return hint_; }
QString TDispatcher::CurrentToolTip() const { return Tray->toolTip(); }
bool TDispatcher::Animating() const { return TrayAnimation->isActive(); }

const QIcon& TDispatcher::IconOf(TZebIconKind kind) const {
  if (badgeTotal_ > 0) return badged_[static_cast<int>(kind)];
  switch (kind) {
    case TZebIconKind::Scanning:
      return ScanningImage;
    case TZebIconKind::Busy:
      return BusyImage;
    case TZebIconKind::NewBlue:
      return Icons[0];
    case TZebIconKind::NewGreen:
      return Icons[1];
    case TZebIconKind::Normal:
    default:
      return NormalImage;
  }
}

void TDispatcher::SetIcon(TZebIconKind kind) {
  if (kind == current_ && !Tray->icon().isNull()) return;
  current_ = kind;
  Tray->setIcon(IconOf(kind));
}

// The tooltip carries the hint and, below it, the areas with news, so that
// a panel showing it by the icon gives the counts per area; the badge is
// drawn anew only when its counts change.
void TDispatcher::ApplyHint(const QString& hint) {
  hint_ = hint;
  int32_t total = 0;
  int32_t personal = 0;
  QStringList lines{hint};
  int withNews = 0;
  bool seen = true;
  // Visited in place: a copy of every area's counts per hint would cost as
  // much as the list itself.
  VisitLastScan([&](const TAreaCount& area) {
    if (area.NewCount <= 0) return;
    seen = seen && area.Seen;
    total = static_cast<int32_t>(qMin<int64_t>(int64_t{total} + area.NewCount, INT32_MAX));
    personal = static_cast<int32_t>(qMin<int64_t>(int64_t{personal} + area.Personal, INT32_MAX));
    if (++withNews <= kMaxToolTipAreas) lines << QString::fromLocal8Bit(AreaCountLine(area));
  });
  if (withNews > kMaxToolTipAreas)
    lines << QString::fromStdString(
        TranslateText("Notification", "and %n more areas", nullptr, withNews - kMaxToolTipAreas));
  const QString tip = lines.join('\n');
  if (Tray->toolTip() != tip) Tray->setToolTip(tip);
  if (!Core().Settings.Field(&TSettings::IconCount)) total = personal = 0;
  // News marked as seen dim the badge.
  seen = seen && total > 0;
  if (total == badgeTotal_ && personal == badgePersonal_ && seen == badgeSeen_) return;
  badgeTotal_ = total;
  badgePersonal_ = personal;
  badgeSeen_ = seen;
  if (total > 0) {
    for (TZebIconKind kind : {TZebIconKind::Normal, TZebIconKind::Scanning, TZebIconKind::Busy, TZebIconKind::NewBlue,
                              TZebIconKind::NewGreen})
      badged_[static_cast<int>(kind)] = ZebIcon(kind, total, personal, seen);
  }
  Tray->setIcon(IconOf(current_));
}

// In this order: the hint, the animation off, the still icon.
void TDispatcher::ApplyTrayIcon(TTrayImage image, const QString& hint) {
  ApplyHint(hint);
  TrayAnimation->stop();
  switch (image) {
    case TTrayImage::Normal:
      SetIcon(TZebIconKind::Normal);
      break;
    case TTrayImage::Scanning:
      SetIcon(TZebIconKind::Scanning);
      break;
    case TTrayImage::Busy:
      SetIcon(TZebIconKind::Busy);
      break;
  }
}

// A blink already running goes on undisturbed; only the hint may change.
void TDispatcher::ApplyAnimation(const QString& hint) {
  if (!TrayAnimation->isActive()) {
    frame_ = 0;
    SetIcon(TZebIconKind::NewBlue);
    TrayAnimation->start(kBlinkMs);
  }
  ApplyHint(hint);
}

bool (*TDispatcher::TrayShown)() = &QSystemTrayIcon::isSystemTrayAvailable;

// Each step changes the picture, so each one is drawn; with no tray to
// draw in, the blink waits for one instead of waking for every frame.
void TDispatcher::AnimationStep() {
  const int interval = TrayShown() ? kBlinkMs : kNoTrayCheckMs;
  if (TrayAnimation->interval() != interval) TrayAnimation->setInterval(interval);
  if (interval != kBlinkMs) return;
  frame_ = 1 - frame_;
  SetIcon(frame_ == 0 ? TZebIconKind::NewBlue : TZebIconKind::NewGreen);
}

void TDispatcher::TrayClick(int x, int y) {
  // Only while the first-run options dialog is open at start-up is there no
  // popup box yet.
  if (!shower_) return;
  shower_->Popup(x, y, Tray->geometry());
}

void TDispatcher::PopupNearTray() {
  const QRect icon = Tray->geometry();
  const QPoint at = icon.isEmpty() ? QCursor::pos() : icon.center();
  TrayClick(at.x(), at.y());
}

void TDispatcher::ReadMailClick() {
  const std::string command = Core().Settings.Field(&TSettings::ReaderCommand);
  if (command.empty()) return;
  QString error;
  if (!StartCommand(command, {}, false, error)) ShowErrorBox(nullptr, error);
}

void TDispatcher::MarkSeenClick() {
  MarkAllSeen();
  // A scan or the options dialog shows its own state; the end of it shows
  // the news as seen.
  if (current_ == TZebIconKind::Scanning || current_ == TZebIconKind::Busy) return;
  ApplyTrayIcon(TTrayImage::Normal, QString::fromLocal8Bit(LastScanHint()));
}

void TDispatcher::UpdateReadMail() {
  const bool on = !Core().Settings.Field(&TSettings::ReaderCommand).empty();
  ReadMail->setVisible(on);
  TrayMenu->setDefaultAction(on ? ReadMail : nullptr);
}

void TDispatcher::OptionsClick() {
  if (exitPending_ || closed_) return;
  if (options_) {
    // The dialog first, then what it has open on top of it, the topmost
    // last so that it gets the keyboard.
    BringBack(options_.get());
    QWidget* top = QApplication::activeModalWidget();
    for (QWidget* w : QApplication::topLevelWidgets())
      if (w != options_.get() && w != top && w->isModal()) BringBack(w);
    if (top != options_.get()) BringBack(top);
    return;
  }
  ++modalDepth_;
  RunOptionsCommand(*this);
  --modalDepth_;
  if (exitPending_ && modalDepth_ == 0) FinishExit();
}

void TDispatcher::CreateDialog() { options_ = std::make_unique<TOptionsForm>(nullptr); }

// The dialog holds up the options command until it closes, but leaves the
// tray live meanwhile: a click still opens the popup box, and "Exit" still
// ends Zeb (closing the dialog on the way out).
void TDispatcher::ShowDialogModal() {
  if (!options_ || exitPending_) return;
  options_->setWindowModality(Qt::WindowModal);
  options_->exec();
}

void TDispatcher::DestroyDialog() {
  if (!options_) return;
  // The application may be quitting while the dialog is still up; closing
  // it first still saves zeb.ctl.
  if (options_->isVisible()) options_->done(QDialog::Accepted);
  options_.reset();
}

void TDispatcher::Exit1Click() {
  if (closed_) return;
  if (modalDepth_ > 0) {
    // The dialogs' own loops end as control returns to them; the command
    // that opened them then finishes the exit.
    exitPending_ = true;
    CloseModalWindows();
    return;
  }
  FinishExit();
}

// Top one first: a file dialog or message box, the area editor, and last the
// options dialog, whose closing writes zeb.ctl (an error in that is shown,
// and waited for, before Zeb ends).
void TDispatcher::CloseModalWindows() {
  for (int guard = 0; guard < 32; ++guard) {
    QWidget* w = QApplication::activeModalWidget();
    if (!w || w == options_.get()) break;
    if (auto* dialog = qobject_cast<QDialog*>(w))
      dialog->reject();
    else
      w->close();
    if (QApplication::activeModalWidget() == w) w->hide();
  }
  if (options_ && options_->isVisible()) options_->done(QDialog::Accepted);
}

// The exit hand-shake, then the end of the main event loop when it runs
// (before it, on the first run, the program entry sees Closed()).
void TDispatcher::FinishExit() {
  if (close() && QThread::currentThread()->loopLevel() > 0) QApplication::exit(0);
  exitPending_ = false;
}

void TDispatcher::closeEvent(QCloseEvent* event) {
  if (!closed_) {
    if (scannerStarted_) RunExitHandshake();
    closed_ = true;
  }
  event->accept();
}

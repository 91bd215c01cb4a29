// zeb1: the options dialog: its controls, the area list commands (add, edit,
// remove, import) and the saves of zeb.ctl they make.
#include "ui/zeb1.h"

#include <QDesktopServices>
#include <QDir>
#include <QEnterEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFrame>
#include <QKeyEvent>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QSignalBlocker>
#include <QSlider>
#include <QUrl>
#include <algorithm>

#include "core/zebcommon.h"
#include "core/zebimport.h"
#include "ui/zeb2.h"
#include "ui/zebform.h"

const char* const TOptionsForm::kAboutText =
    QT_TRANSLATE_NOOP("TOptionsForm", "Zeb 1.0, the echomail watcher: click here to read about FidoNet");
const char* const TOptionsForm::kAboutUrl = "https://en.wikipedia.org/wiki/FidoNet";

namespace {

constexpr int kAreaRole = Qt::UserRole + 1;

// Items sort alphabetically without regard to case (echotags are usually
// capitals anyway), ties broken by the exact text so the order is stable.
class TAreaItem final : public QListWidgetItem {
 public:
  using QListWidgetItem::QListWidgetItem;
  bool operator<(const QListWidgetItem& other) const override {
    const int c = text().compare(other.text(), Qt::CaseInsensitive);
    return c != 0 ? c < 0 : text() < other.text();
  }
};

}  // namespace

// ---------------------------------------------------------------------------
// TUrlLabel

TUrlLabel::TUrlLabel(const QString& text, QWidget* parent) : QLabel(text, parent) { setCursor(Qt::PointingHandCursor); }

void TUrlLabel::enterEvent(QEnterEvent* event) {
  QFont f = font();
  f.setBold(true);
  setFont(f);
  QLabel::enterEvent(event);
}

void TUrlLabel::leaveEvent(QEvent* event) {
  QFont f = font();
  f.setBold(false);
  setFont(f);
  QLabel::leaveEvent(event);
}

void TUrlLabel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton && rect().contains(event->position().toPoint())) emit clicked();
  QLabel::mouseReleaseEvent(event);
}

// ---------------------------------------------------------------------------
// TOptionsForm

TOptionsForm::TOptionsForm(QWidget* parent)
    : QDialog(parent, Qt::Tool | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                          Qt::MSWindowsFixedSizeDialogHint) {
  SetUpDialog(this, "OptionsForm", tr("Options"), QSize(431, 245));
  // Created in tab order; the area list gets the focus on opening.
  CreateAreaControls();
  CreateIntervalControls();
  CreatePopupSizeControls();
  CreateFooter();
  SetTabOrder();
  ConnectHandlers();
  FormCreate();
  AreasBox->setFocus();
}

namespace {

QLabel* MakeLabel(QWidget* form, const char* name, const QString& text, QRect place, Qt::Alignment align) {
  auto* l = Place(new QLabel(text, form), name, StripAccel(text), place);
  l->setAlignment(align | Qt::AlignVCenter);
  return l;
}

QPushButton* MakeButton(QWidget* form, const char* name, const QString& text, QRect place) {
  return Place(new QPushButton(text, form), name, StripAccel(text), place);
}

QSlider* MakeSlider(QWidget* form, const char* name, const QString& accessibleName, Qt::Orientation o, QRect place,
                    int min, int max, int page, int tick, QSlider::TickPosition ticks) {
  auto* s = Place(new QSlider(o, form), name, accessibleName, place);
  s->setRange(min, max);
  s->setSingleStep(1);
  s->setPageStep(page);
  s->setTickInterval(tick);
  s->setTickPosition(ticks);
  if (o == Qt::Vertical) {
    // The smallest size sits at the top, and Up makes the box smaller.
    s->setInvertedAppearance(true);
    s->setInvertedControls(true);
  }
  return s;
}

}  // namespace

void TOptionsForm::CreateAreaControls() {
  Label1 = MakeLabel(this, "Label1", tr("&Watching for areas:"), QRect(10, 8, 241, 13), Qt::AlignLeft);
  AreasBox = Place(new QListWidget(this), "AreasBox", tr("Watching for areas:"), QRect(10, 23, 241, 171));
  AreasBox->setSelectionMode(QAbstractItemView::SingleSelection);
  AreasBox->setUniformItemSizes(true);
  AreasBox->setSortingEnabled(true);
  AreasBox->installEventFilter(this);
  Label1->setBuddy(AreasBox);

  AddButton = MakeButton(this, "AddButton", tr("&Add..."), QRect(10, 200, 71, 25));
  EditButton = MakeButton(this, "EditButton", tr("&Edit..."), QRect(90, 200, 81, 25));
  RemoveButton = MakeButton(this, "RemoveButton", tr("&Remove"), QRect(180, 200, 71, 25));
  ImportButton = MakeButton(this, "ImportButton", tr("&Import..."), QRect(260, 200, 91, 25));
}

void TOptionsForm::CreateIntervalControls() {
  Label2 = MakeLabel(this, "Label2", tr("&Checking interval:"), QRect(260, 7, 161, 13), Qt::AlignHCenter);
  // The bar moves along a scale, not in seconds: 10 s steps up to 10 min,
  // then minutes up to an hour, then hours up to a day; a tick every ten
  // steps and Page Up/Down by six.
  IntervalBar = MakeSlider(this, "IntervalBar", tr("Checking interval:"), Qt::Horizontal, QRect(260, 20, 161, 45), 0,
                           IntervalPosition(kMaxIntervalScale), 6, 10, QSlider::TicksBelow);
  Label2->setBuddy(IntervalBar);
  IntervalText = MakeLabel(this, "IntervalText", "", QRect(260, 66, 161, 17), Qt::AlignHCenter);
}

void TOptionsForm::CreatePopupSizeControls() {
  Label3 = MakeLabel(this, "Label3", tr("Popup box:"), QRect(260, 81, 161, 13), Qt::AlignHCenter);
  PopupWidthText = MakeLabel(this, "PopupWidthText", "", QRect(260, 97, 81, 17), Qt::AlignLeft);
  PopupHeightText = MakeLabel(this, "PopupHeightText", "", QRect(340, 97, 81, 17), Qt::AlignRight);
  PopupWidthBar = MakeSlider(this, "PopupWidthBar", tr("Popup box width"), Qt::Vertical, QRect(270, 110, 41, 81), 25,
                             400, 30, 25, QSlider::TicksRight);
  PopupHeightBar = MakeSlider(this, "PopupHeightBar", tr("Popup box height"), Qt::Vertical, QRect(372, 110, 41, 81), 25,
                              400, 30, 25, QSlider::TicksLeft);
}

// Ok, the bevel under the controls and the about line along the bottom.
void TOptionsForm::CreateFooter() {
  OkButton = MakeButton(this, "OkButton", tr("&Ok"), QRect(361, 200, 61, 25));
  OkButton->setDefault(true);

  Bevel1 = Place(new QFrame(this), "Bevel1", "", QRect(0, 229, 431, 2));
  Bevel1->setFrameShape(QFrame::HLine);
  Bevel1->setFrameShadow(QFrame::Sunken);

  urler = Place(new TUrlLabel(tr(kAboutText), this), "urler", tr(kAboutText), QRect(0, 231, 431, 13));
  urler->setAlignment(Qt::AlignCenter);
  urler->setAutoFillBackground(true);
  urler->setBackgroundRole(QPalette::Button);
}

void TOptionsForm::SetTabOrder() {
  setTabOrder(AreasBox, AddButton);
  setTabOrder(AddButton, EditButton);
  setTabOrder(EditButton, RemoveButton);
  setTabOrder(RemoveButton, ImportButton);
  setTabOrder(ImportButton, IntervalBar);
  setTabOrder(IntervalBar, PopupWidthBar);
  setTabOrder(PopupWidthBar, PopupHeightBar);
  setTabOrder(PopupHeightBar, OkButton);
}

void TOptionsForm::ConnectHandlers() {
  connect(IntervalBar, &QSlider::valueChanged, this, &TOptionsForm::IntervalBarChange);
  connect(PopupWidthBar, &QSlider::valueChanged, this, &TOptionsForm::PopupWidthBarChange);
  connect(PopupHeightBar, &QSlider::valueChanged, this, &TOptionsForm::PopupHeightBarChange);
  connect(AddButton, &QPushButton::clicked, this, &TOptionsForm::AddButtonClick);
  connect(EditButton, &QPushButton::clicked, this, &TOptionsForm::EditButtonClick);
  connect(RemoveButton, &QPushButton::clicked, this, &TOptionsForm::RemoveButtonClick);
  connect(ImportButton, &QPushButton::clicked, this, &TOptionsForm::ImportButtonClick);
  connect(OkButton, &QPushButton::clicked, this, &TOptionsForm::OkButtonClick);
  connect(urler, &TUrlLabel::clicked, this, &TOptionsForm::urlerClick);
}

QString TOptionsForm::IntervalCaption(int seconds) {
  const int hours = seconds / 3600;
  const int minutes = hours > 0 ? seconds % 3600 / 60 : seconds / 60;
  const int rest = seconds % 60;
  QString text;
  if (hours > 0) text += tr("%1 h").arg(hours) + " ";
  if (minutes > 0) text += tr("%1 min").arg(minutes) + " ";
  if (rest > 0) text += tr("%1 sec").arg(rest);
  return text;
}

namespace {

// The three stretches of the interval scale: positions 0-59 are 10 s to
// 10 min in 10 s steps, 60-109 are 11 to 60 min, 110-132 are 2 to 24 h.
constexpr int kSecondSteps = 60;
constexpr int kMinuteSteps = 50;

}  // namespace

int TOptionsForm::IntervalAt(int position) {
  if (position < kSecondSteps) return 10 * (position + 1);
  if (position < kSecondSteps + kMinuteSteps) return 60 * (position - kSecondSteps + 11);
  return 3600 * (position - kSecondSteps - kMinuteSteps + 2);
}

int TOptionsForm::IntervalPosition(int seconds) {
  // The nearest place on the scale; a value between two steps lies on the
  // lower one, a value past the end on the last.
  if (seconds >= kMaxIntervalScale) return kSecondSteps + kMinuteSteps + 22;
  if (seconds >= 3600) return kSecondSteps + kMinuteSteps + seconds / 3600 - 2;
  if (seconds >= 660) return kSecondSteps + seconds / 60 - 11;
  return std::clamp(seconds, 10, 600) / 10 - 1;
}

TArea* TOptionsForm::AreaOf(const QListWidgetItem* item) {
  if (!item) return nullptr;
  return static_cast<TArea*>(item->data(kAreaRole).value<void*>());
}

TOptionsForm::~TOptionsForm() {
  std::lock_guard<std::mutex> lock(AreaListMutex);
  PinAreas(false);
}

void TOptionsForm::FormCreate() {
  // A zeb.ctl changed on disk is taken in before the dialog shows (and later
  // saves) anything; from here on the dialog alone changes the list.
  std::vector<std::string> errors;
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    ReloadConfigIfChangedLocked(errors);
    PinAreas(true);
  }
  if (!errors.empty()) ShowErrorBox(BadLinesBox(errors));
  FillAreasBox();
  UpdateButtons();
  // The bars stand as near the stored values as their scales allow, and
  // the texts say the values themselves: only moving a bar changes a
  // setting, so a value the user wrote and did not touch is saved as read.
  const TSettings settings = Core().Settings.Get();
  {
    const QSignalBlocker a(IntervalBar);
    const QSignalBlocker b(PopupWidthBar);
    const QSignalBlocker c(PopupHeightBar);
    IntervalBar->setValue(IntervalPosition(settings.CheckingInterval));
    PopupWidthBar->setValue(settings.PopupBoxWidth);
    PopupHeightBar->setValue(settings.PopupBoxHeight);
  }
  ShowInterval(settings.CheckingInterval);
  ShowPopupWidth(settings.PopupBoxWidth);
  ShowPopupHeight(settings.PopupBoxHeight);
}

QListWidgetItem* TOptionsForm::AddItem(const QString& text, TArea* area) {
  auto* item = new TAreaItem(text);
  item->setData(kAreaRole, QVariant::fromValue(static_cast<void*>(area)));
  AreasBox->addItem(item);
  return item;
}

// Only this thread changes the list, so reading it needs no lock.
void TOptionsForm::FillAreasBox() {
  AreasBox->clear();
  for (int i = 0; i < Areas.Count(); ++i) AddItem(FromStr255(Areas.KeyAt(i)), &Areas.At(i));
  AreasBox->clearSelection();
  AreasBox->setCurrentItem(nullptr);
}

void TOptionsForm::UpdateButtons() {
  const bool any = Areas.Count() > 0;
  EditButton->setEnabled(any);
  RemoveButton->setEnabled(any);
}

void TOptionsForm::ShowInterval(int seconds) {
  IntervalText->setText(IntervalCaption(seconds));
  IntervalText->setAccessibleName(IntervalText->text());
}

void TOptionsForm::ShowPopupWidth(int pixels) {
  PopupWidthText->setText(tr("width: %1pix").arg(pixels));
  PopupWidthText->setAccessibleName(PopupWidthText->text());
}

void TOptionsForm::ShowPopupHeight(int pixels) {
  PopupHeightText->setText(tr("height: %1pix").arg(pixels));
  PopupHeightText->setAccessibleName(PopupHeightText->text());
}

void TOptionsForm::IntervalBarChange() {
  const int seconds = IntervalAt(IntervalBar->value());
  ShowInterval(seconds);
  Core().Settings.Change([seconds](TSettings& s) { s.CheckingInterval = seconds; });
}

void TOptionsForm::PopupWidthBarChange() {
  const int p = PopupWidthBar->value();
  Core().Settings.Change([p](TSettings& s) { s.PopupBoxWidth = p; });
  ShowPopupWidth(p);
}

void TOptionsForm::PopupHeightBarChange() {
  const int p = PopupHeightBar->value();
  Core().Settings.Change([p](TSettings& s) { s.PopupBoxHeight = p; });
  ShowPopupHeight(p);
}

// While the list has the focus, Enter edits the selected area.
void TOptionsForm::AreasBoxEnter() {
  OkButton->setDefault(false);
  EditButton->setDefault(true);
}

void TOptionsForm::AreasBoxExit() {
  EditButton->setDefault(false);
  OkButton->setDefault(true);
}

bool TOptionsForm::eventFilter(QObject* watched, QEvent* event) {
  if (watched == AreasBox) {
    if (event->type() == QEvent::FocusIn) {
      AreasBoxEnter();
    } else if (event->type() == QEvent::FocusOut) {
      AreasBoxExit();
    } else if (event->type() == QEvent::KeyPress && AreasBox->count() > 0 && AreasBox->selectedItems().isEmpty()) {
      // With nothing chosen the first Down chooses the first area (and Up
      // the last), whatever item the list holds as current for itself.
      const int key = static_cast<QKeyEvent*>(event)->key();
      if (key == Qt::Key_Down || key == Qt::Key_Up) {
        AreasBox->setCurrentRow(key == Qt::Key_Down ? 0 : AreasBox->count() - 1);
        return true;
      }
    }
  }
  return QDialog::eventFilter(watched, event);
}

void TOptionsForm::AddButtonClick() {
  auto* editor = new TAreaEditor(this);
  // Modal to this dialog only: the tray menu still answers.
  editor->setWindowModality(Qt::WindowModal);
  editor->ClearFields();
  if (editor->exec() == QDialog::Accepted) {
    auto owned = std::make_unique<TArea>(editor->EchotagText(), editor->SelectedType(), editor->PathText());
    TArea* area = owned.get();
    const TStr255 key = area->Echotag;
    {
      std::lock_guard<std::mutex> lock(AreaListMutex);
      Areas.Append(key, std::move(owned));
    }
    FillAreasBox();
    for (int i = 0; i < AreasBox->count(); ++i) {
      if (AreaOf(AreasBox->item(i)) == area) {
        AreasBox->setCurrentRow(i);
        break;
      }
    }
    // A save that took in what another program saved meanwhile holds other
    // areas than the list shows.
    if (WriteConfig().AreasReplaced) {
      FillAreasBox();
      UpdateButtons();
    }
  }
  delete editor;
  UpdateButtons();
  RegainFocus();
}

void TOptionsForm::EditButtonClick() {
  const QList<QListWidgetItem*> selected = AreasBox->selectedItems();
  if (selected.isEmpty()) return;
  QListWidgetItem* item = selected.first();
  TArea* area = AreaOf(item);
  if (!area) return;
  auto* editor = new TAreaEditor(this);
  editor->setWindowModality(Qt::WindowModal);
  editor->LoadArea(*area);
  if (editor->exec() == QDialog::Accepted) {
    {
      std::lock_guard<std::mutex> lock(AreaListMutex);
      area->Echotag = editor->EchotagText();
      area->Path = editor->PathText();
      area->BaseType = editor->SelectedType();
      const int index = Areas.IndexOf(area);
      if (index >= 0) Areas.SetKey(index, area->Echotag);
    }
    delete AreasBox->takeItem(AreasBox->row(item));
    QListWidgetItem* moved = AddItem(FromStr255(area->Echotag), area);
    AreasBox->setCurrentItem(moved);
    // A save that took in what another program saved meanwhile holds other
    // areas than the list shows.
    if (WriteConfig().AreasReplaced) {
      FillAreasBox();
      UpdateButtons();
    }
  }
  delete editor;
  RegainFocus();
}

void TOptionsForm::RemoveButtonClick() {
  const QList<QListWidgetItem*> selected = AreasBox->selectedItems();
  if (selected.isEmpty()) return;
  QListWidgetItem* item = selected.first();
  TArea* area = AreaOf(item);
  {
    std::lock_guard<std::mutex> lock(AreaListMutex);
    const int index = Areas.IndexOf(area);
    if (index >= 0) Areas.Delete(index);
  }
  delete AreasBox->takeItem(AreasBox->row(item));
  // The list would make the next item current and selected, and a second
  // Remove (or Enter) would then act on an area nobody chose.
  AreasBox->clearSelection();
  AreasBox->setCurrentItem(nullptr);
  if (WriteConfig().AreasReplaced) FillAreasBox();
  UpdateButtons();
  AreasBox->setFocus();
}

QString TOptionsForm::ImportQuestion(const TImportResult& result) {
  const int fresh = result.CountNew();
  QString text = tr("%n areas found: %1 new", nullptr, static_cast<int>(result.Areas.size())).arg(fresh);
  if (const int notCreated = result.CountNotCreated(); notCreated > 0)
    text += tr(" (%n not created by the tosser yet)", nullptr, notCreated);
  text += tr(", %n already watched", nullptr, result.CountAlreadyWatched());
  if (const int notWatched = result.CountNotWatched(); notWatched > 0)
    text += tr(", %n not watched: %1", nullptr, notWatched)
                .arg(QString::fromLocal8Bit(PrintableText(result.NotWatchedReasons())));
  return text + tr(". Add the %n new areas?", nullptr, fresh);
}

void TOptionsForm::ImportButtonClick() {
  QString start = QString::fromLocal8Bit(DefaultFidoConfig());
  QFileDialog browser(this, tr("Import areas"));
  browser.setObjectName("ImportBrowser");
  browser.setAccessibleName(tr("Import areas"));
  browser.setAcceptMode(QFileDialog::AcceptOpen);
  browser.setFileMode(QFileDialog::ExistingFile);
  browser.setOption(QFileDialog::DontUseNativeDialog, true);
  browser.setOption(QFileDialog::ReadOnly, true);
  if (start.isEmpty()) {
    browser.setDirectory(QDir::homePath());
  } else {
    const QFileInfo info(start);
    browser.setDirectory(info.absolutePath());
    browser.selectFile(info.fileName());
  }
  const bool picked = browser.exec() == QDialog::Accepted && !browser.selectedFiles().isEmpty();
  RegainFocus();
  if (!picked) return;

  const QFileInfo chosen(browser.selectedFiles().first());
  const QByteArray file = chosen.absoluteFilePath().toLocal8Bit();
  // The tosser is most often run from its configuration's folder (or
  // given absolute paths); Zeb's own folder would mean nothing to it.
  const QByteArray folder = chosen.absolutePath().toLocal8Bit();
  TImportResult result = ReadAreaConfig(file.toStdString(), folder.toStdString());
  bool takesName = false;
  if (result.Ok) {
    // A configuration too big to compare with the areas must end in a box,
    // not take the tray down.
    try {
      std::lock_guard<std::mutex> lock(AreaListMutex);
      MarkWatchedAreas(result);
      takesName = Core().Settings.Field(&TSettings::User).Name.Empty() && !result.Sysop.empty() &&
                  result.Sysop.find_first_of("\r\n\x1a") == std::string::npos;
    } catch (const std::exception& e) {
      result = TImportResult();
      result.Ok = false;
      result.Error =
          tr("cannot import %1: %2").arg(QString::fromLocal8Bit(file), QString::fromLocal8Bit(e.what())).toStdString();
    }
  }
  if (result.Ok && result.Areas.empty()) {
    result.Ok = false;
    result.Error = "no areas found in " + file.toStdString();
  }
  if (!result.Ok) {
    ShowErrorBox(result.Error);
    RegainFocus();
    return;
  }
  const int fresh = result.CountNew();
  // What was read and how, and the lines the tosser would refuse, before
  // the question; all of it text from the files, shown as plain text.
  QString summary = tr("%1 read as %2; relative paths count from %3.\n")
                        .arg(QString::fromLocal8Bit(PrintableText(file.toStdString())), result.FormatName(),
                             QString::fromLocal8Bit(PrintableText(folder.toStdString())));
  if (takesName)
    summary +=
        tr("UserName %1 will be taken from the sysop line.\n").arg(QString::fromLocal8Bit(PrintableText(result.Sysop)));
  if (result.Refused > 0) {
    summary += tr("The tosser refuses %n line(s) of it:\n", nullptr, result.Refused);
    int shown = 0;
    for (const std::string& warning : result.Warnings) {
      if (warning.find(": hpt refuses this line: ") == std::string::npos) continue;
      if (++shown > 5) {
        summary += "...\n";
        break;
      }
      summary += QString::fromLocal8Bit(PrintableText(warning)) + "\n";
    }
  }
  QMessageBox ask(QMessageBox::Question, tr("Import areas"), summary + "\n" + ImportQuestion(result),
                  QMessageBox::Yes | QMessageBox::No, this);
  ask.setTextFormat(Qt::PlainText);  // the summary and the reasons quote the imported file
  ask.setObjectName("ImportQuestion");
  ask.setTextFormat(Qt::PlainText);
  ask.setDefaultButton(QMessageBox::Yes);
  const bool add = ask.exec() == QMessageBox::Yes;
  if (add && fresh > 0) {
    {
      std::lock_guard<std::mutex> lock(AreaListMutex);
      AddImportedAreas(result);
    }
    FillAreasBox();
    UpdateButtons();
    // A save that took in what another program saved meanwhile holds other
    // areas than the list shows.
    if (WriteConfig().AreasReplaced) {
      FillAreasBox();
      UpdateButtons();
    }
  }
  RegainFocus();
}

// Without a window manager nobody hands the keyboard back to this dialog
// when the editor window goes away.
void TOptionsForm::RegainFocus() {
  if (isVisible()) activateWindow();
  AreasBox->setFocus();
}

void TOptionsForm::OkButtonClick() { accept(); }

// Every way of closing ends here (Ok, Esc, the close box), and every one
// keeps the changes and saves them.
void TOptionsForm::done(int result) {
  WriteConfig();
  QDialog::done(result);
}

void TOptionsForm::showEvent(QShowEvent* event) {
  if (QScreen* s = screen()) move(s->geometry().center() - rect().center());
  QDialog::showEvent(event);
  AreasBox->setFocus();
}

void TOptionsForm::urlerClick() { QDesktopServices::openUrl(QUrl(kAboutUrl)); }

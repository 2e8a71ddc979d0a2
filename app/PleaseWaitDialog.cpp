#include "app/PleaseWaitDialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDialog>
#include <QFontMetrics>
#include <QFrame>
#include <QKeyEvent>
#include <QLabel>
#include <QMainWindow>
#include <QPointer>
#include <QThread>
#include <QVBoxLayout>
#include <QWindow>

namespace {

// The window's size in dialog units: a unit is a quarter of the font's
// average character width across and an eighth of its height down, so the
// window grows with the font its texts are drawn in.
constexpr int kWidthUnits = 186;
constexpr int kHeightUnits = 66;

QSize DialogUnitsToPixels(const QFontMetrics& metrics, int across, int down) {
  const int letters = metrics.horizontalAdvance(
      QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
  const int averageWidth = (letters / 26 + 1) / 2;
  return QSize(across * averageWidth / 4, down * metrics.height() / 8);
}

}  // namespace

// The window itself: caption-less, thin border, never closed by the user.
class CPleaseWaitWindow : public QDialog {
 public:
  CPleaseWaitWindow()
      : QDialog(nullptr, Qt::Dialog | Qt::FramelessWindowHint) {
    setModal(false);
    setFixedSize(DialogUnitsToPixels(fontMetrics(), kWidthUnits, kHeightUnits));
    auto* frame = new QFrame(this);
    frame->setFrameShape(QFrame::Box);
    frame->setFrameShadow(QFrame::Plain);
    frame->setLineWidth(1);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(frame);
    auto* layout = new QVBoxLayout(frame);
    text_ = new QLabel(frame);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    text_->setTextFormat(Qt::PlainText);
    // A step longer than the window is wide goes on to a second line.
    text_->setWordWrap(true);
    layout->addWidget(text_, 1);
    layout->addWidget(new QLabel(QStringLiteral("Please Wait . . ."), frame));
  }

  // Stands centred on `owner` from now on: also once the window manager
  // has placed the owner (a window shown just before has not been placed
  // yet), and wherever the owner is moved to meanwhile.
  void CentreOn(QWidget* owner) {
    owner_ = owner;
    owner->installEventFilter(this);
    Centre();
  }

  void SetText(const std::string& text) { text_->setText(QString::fromLatin1(text)); }
  std::string Text() const { return text_->text().toLatin1().toStdString(); }

  // Ends the window for good; only the owning CPleaseWaitDialog calls it.
  void CloseForGood() {
    closing_ = true;
    close();
  }

 protected:
  // Neither Enter nor Esc ends it.
  void reject() override {}
  void accept() override {}
  void keyPressEvent(QKeyEvent* event) override { event->accept(); }
  void closeEvent(QCloseEvent* event) override {
    if (closing_) {
      QDialog::closeEvent(event);
    } else {
      event->ignore();
    }
  }
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == owner_ && (event->type() == QEvent::Move || event->type() == QEvent::Resize)) Centre();
    return false;
  }

 private:
  void Centre() {
    if (!owner_) return;
    const QRect area(owner_->mapToGlobal(QPoint(0, 0)), owner_->size());
    move(area.center() - QPoint(width() / 2, height() / 2));
  }

  QLabel* text_ = nullptr;
  QPointer<QWidget> owner_;
  bool closing_ = false;
};

QWidget* SafeOwner(QWidget* parent) {
  if (parent != nullptr) return parent;
  if (QWidget* modal = QApplication::activeModalWidget()) return modal;
  for (QWidget* top : QApplication::topLevelWidgets()) {
    if (qobject_cast<QMainWindow*>(top) != nullptr) return top;
  }
  return nullptr;
}

CPleaseWaitDialog::CPleaseWaitDialog() = default;

CPleaseWaitDialog::~CPleaseWaitDialog() {
  if (window_) DestroyWindow();
}

bool CPleaseWaitDialog::Show(QWidget* parent) {
  if (window_) return true;
  if (qApp == nullptr || QThread::currentThread() != qApp->thread()) return false;
  QWidget* owner = SafeOwner(parent);
  owner_ = owner;
  if (owner != nullptr && owner->isEnabled()) {
    owner->setEnabled(false);
    ownerDisabled_ = true;
  }
  window_ = std::make_unique<CPleaseWaitWindow>();
  if (owner != nullptr) {
    window_->CentreOn(owner);
    // The owner's dialog for the window manager, which keeps it above the
    // owner; a message box shown meanwhile still comes in front of it.
    window_->createWinId();
    if (QWindow* ownerWindow = owner->window()->windowHandle()) {
      window_->windowHandle()->setTransientParent(ownerWindow);
    }
  }
  window_->show();
  return true;
}

void CPleaseWaitDialog::SetText(const std::string& text) {
  if (window_) window_->SetText(text);
}

void CPleaseWaitDialog::ReenableOwner() {
  if (ownerDisabled_ && owner_) owner_->setEnabled(true);
  ownerDisabled_ = false;
}

void CPleaseWaitDialog::DestroyWindow() {
  ReenableOwner();
  if (window_) {
    window_->CloseForGood();
    window_.reset();
  }
  owner_ = nullptr;
}

QWidget* CPleaseWaitDialog::Window() const { return window_.get(); }

std::string CPleaseWaitDialog::Text() const { return window_ ? window_->Text() : std::string(); }

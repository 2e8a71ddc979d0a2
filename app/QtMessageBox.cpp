#include "app/QtMessageBox.h"

#include <cstdio>

#include <QApplication>
#include <QThread>

#include "platform/MessageBox.h"

namespace {

constexpr unsigned kButtonMask = 0x0F;
constexpr unsigned kIconMask = 0xF0;

QMessageBox::StandardButtons ButtonsOf(unsigned style) {
  switch (style & kButtonMask) {
    case platform::MB_OKCANCEL: return QMessageBox::Ok | QMessageBox::Cancel;
    case platform::MB_YESNO: return QMessageBox::Yes | QMessageBox::No;
    case platform::MB_RETRYCANCEL: return QMessageBox::Retry | QMessageBox::Cancel;
    default: return QMessageBox::Ok;
  }
}

QMessageBox::Icon IconOf(unsigned style) {
  switch (style & kIconMask) {
    case platform::MB_ICONSTOP: return QMessageBox::Critical;
    case platform::MB_ICONQUESTION: return QMessageBox::Question;
    case platform::MB_ICONEXCLAMATION: return QMessageBox::Warning;
    default: return QMessageBox::NoIcon;
  }
}

int CautiousAnswer(unsigned style) {
  switch (style & kButtonMask) {
    case platform::MB_OK: return platform::IDOK;
    case platform::MB_YESNO: return platform::IDNO;
    default: return platform::IDCANCEL;
  }
}

// A box nobody can answer: its text on standard error, the cautious answer.
int UnansweredBox(const std::string& text, unsigned style) {
  std::fprintf(stderr, "%s\n", text.c_str());
  return CautiousAnswer(style);
}

}  // namespace

std::string MessageBoxDisplayText(std::string_view text) {
  std::string shown;
  shown.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\r') {
      shown += text[i];
      continue;
    }
    shown += '\n';
    if (i + 1 < text.size() && text[i + 1] == '\n') ++i;
  }
  return shown;
}

std::unique_ptr<QMessageBox> BuildMessageBox(const std::string& text, unsigned style,
                                             QWidget* parent) {
  auto box = std::make_unique<QMessageBox>(parent);
  box->setWindowTitle(QString::fromUtf8(kApplicationTitle.data(), kApplicationTitle.size()));
  box->setTextFormat(Qt::PlainText);
  box->setText(QString::fromLatin1(MessageBoxDisplayText(text)));
  box->setIcon(IconOf(style));
  box->setStandardButtons(ButtonsOf(style));
  return box;
}

int MessageBoxAnswer(QMessageBox::StandardButton pressed, unsigned style) {
  const QMessageBox::StandardButtons offered = ButtonsOf(style);
  if (!offered.testFlag(pressed)) return CautiousAnswer(style);
  switch (pressed) {
    case QMessageBox::Ok: return platform::IDOK;
    case QMessageBox::Cancel: return platform::IDCANCEL;
    case QMessageBox::Retry: return platform::IDRETRY;
    case QMessageBox::Yes: return platform::IDYES;
    case QMessageBox::No: return platform::IDNO;
    default: return CautiousAnswer(style);
  }
}

int ShowQtMessageBox(const std::string& text, unsigned style, unsigned /*helpId*/) {
  if (qApp == nullptr || QThread::currentThread() != qApp->thread()) return UnansweredBox(text, style);
  std::unique_ptr<QMessageBox> box = BuildMessageBox(text, style, QApplication::activeWindow());
  box->exec();
  return MessageBoxAnswer(box->standardButton(box->clickedButton()), style);
}

void InstallQtMessageBoxHook() { platform::SetMessageBoxHook(ShowQtMessageBox); }

void AnswerMessageBoxesUnattended() {
  platform::SetMessageBoxHook(
      [](const std::string& text, unsigned style, unsigned) { return UnansweredBox(text, style); });
}

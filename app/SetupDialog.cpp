#include "app/SetupDialog.h"

#include <algorithm>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>
#include <QSpinBox>
#include <QStyle>
#include <QStyleOptionFrame>
#include <QVBoxLayout>

#include "app/LanesDialog.h"
#include "app/PleaseWaitDialog.h"
#include "app/WorkerThreadRun.h"
#include "app/WaitCursor.h"
#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"
#include "platform/Event.h"
#include "platform/MessageBox.h"

namespace {

constexpr int kComPortMin = 1;
constexpr int kComPortMax = 255;
constexpr int kConnectTimeoutMin = 3;
constexpr int kConnectTimeoutMax = 40;
constexpr int kCategoryMoto = 3;
constexpr int kThirdChoice = 2;  // transport, EMV support, CVM
constexpr int kMerchantIdDigits = 16;

QString Latin1(const std::string& text) {
  return QString::fromLatin1(text.data(), static_cast<qsizetype>(text.size()));
}

// An edit at least wide enough for a value of `digits` digits, so the whole
// value shows without scrolling.
class CDigitsEdit : public QLineEdit {
 public:
  explicit CDigitsEdit(int digits) : digits_(digits) {}

  QSize sizeHint() const override { return Widened(QLineEdit::sizeHint()); }
  QSize minimumSizeHint() const override { return Widened(QLineEdit::minimumSizeHint()); }

 private:
  // The edit keeps this much room between its frame and its text, on each
  // side, besides its text margins.
  static constexpr int kTextGapPx = 2;

  QSize Widened(QSize hint) const {
    int digitWidth = 0;
    for (char digit = '0'; digit <= '9'; ++digit) {
      digitWidth = std::max(digitWidth, fontMetrics().horizontalAdvance(QLatin1Char(digit)));
    }
    const QMargins margins = textMargins();
    const int text = digits_ * digitWidth + 2 * kTextGapPx + margins.left() + margins.right();
    QStyleOptionFrame option;
    initStyleOption(&option);
    const QSize needed = style()->sizeFromContents(QStyle::CT_LineEdit, &option, QSize(text, hint.height()), this);
    return QSize(std::max(hint.width(), needed.width()), hint.height());
  }

  const int digits_;
};

// The dialog only shows the parameters. Their controls are drawn as enabled
// ones, so the values read as clearly as any text (a disabled control's grey
// is hard to read), but none takes a change: the edits are read-only (their
// text can still be selected and copied), and the spin controls (read-only
// too, so their arrows show greyed), check boxes, radio buttons and lists
// take neither the focus nor the mouse (a click goes to what lies beneath).
void ShowOnly(QWidget* control) {
  control->setFocusPolicy(Qt::NoFocus);
  control->setAttribute(Qt::WA_TransparentForMouseEvents);
}

QLineEdit* ValueEdit(const char* id, bool digitsOnly = false, int digits = 0) {
  QLineEdit* edit = digits > 0 ? new CDigitsEdit(digits) : new QLineEdit;
  edit->setObjectName(id);
  edit->setReadOnly(true);
  if (digitsOnly) edit->setInputMethodHints(Qt::ImhDigitsOnly);
  return edit;
}

QCheckBox* ValueCheck(const char* id, const char* text) {
  auto* box = new QCheckBox(text);
  box->setObjectName(id);
  ShowOnly(box);
  return box;
}

QComboBox* ValueList(const char* id) {
  auto* list = new QComboBox;
  list->setObjectName(id);
  ShowOnly(list);
  return list;
}

QSpinBox* ValueSpin(const char* id, int minimum, int maximum) {
  auto* spin = new QSpinBox;
  spin->setObjectName(id);
  spin->setReadOnly(true);
  ShowOnly(spin);
  spin->setRange(minimum, maximum);
  return spin;
}

QLabel* DisabledLabel(const char* id, const char* text) {
  auto* label = new QLabel(text);
  label->setObjectName(id);
  label->setEnabled(false);
  return label;
}

// A group box holding a radio group of three buttons that only show.
QGroupBox* RadioGroup(const char* title, const char* const ids[3], const char* const texts[3],
                      QRadioButton* (&buttons)[3]) {
  auto* group = new QGroupBox(title);
  auto* layout = new QVBoxLayout(group);
  for (int i = 0; i < 3; ++i) {
    buttons[i] = new QRadioButton(texts[i]);
    buttons[i]->setObjectName(ids[i]);
    ShowOnly(buttons[i]);
    layout->addWidget(buttons[i]);
  }
  return group;
}

int LeadingDecimal(const std::string& text) {
  int value = 0;
  for (char c : text) {
    if (!IsDigitByte(c) || value > 100000) break;
    value = value * 10 + (c - '0');
  }
  return value;
}

void SelectIfNot(QComboBox* list, int index) {
  if (list->currentIndex() != index) list->setCurrentIndex(index);
}


}  // namespace

int ChoiceIndexOf(const std::string& value, int thirdValue) {
  const int number = LeadingDecimal(value);
  if (number == 1) return 1;
  if (number == thirdValue) return 2;
  return 0;
}

CSetupParametersDialog::CSetupParametersDialog(CSetupContext context, QWidget* parent)
    : QDialog(parent), context_(std::move(context)) {
  setWindowTitle("Setup Quillon Parameters");

  bin_ = ValueEdit("1001");
  merchantId_ = ValueEdit("1014", true, kMerchantIdDigits);
  noDuplicateCheck_ = ValueCheck("1028", "Disable Host Duplicate Checking");
  category_ = ValueList("1012");
  category_->addItems({"Retail", "Restaurant", "Moto"});
  auto* merchant = new QGroupBox("GPS Merchant Information");
  auto* merchantLayout = new QGridLayout(merchant);
  merchantLayout->addWidget(new QLabel("Asssigned BIN Number\n (6) Digits Fixed"), 0, 0);
  merchantLayout->addWidget(bin_, 0, 1);
  merchantLayout->addWidget(new QLabel("\nMerchant Terminal ID (max 16 Digits)"), 1, 0);
  merchantLayout->addWidget(merchantId_, 1, 1);
  merchantLayout->addWidget(noDuplicateCheck_, 2, 0, 1, 2);
  merchantLayout->addWidget(new QLabel("Merchant Category"), 3, 0);
  merchantLayout->addWidget(category_, 3, 1);

  usePassword_ = ValueCheck("1002", "Use Client / Server Password");
  password_ = ValueEdit("1003");
  trayWhenMinimized_ = ValueCheck("1027", "Go To System Tray when Minimized.");
  noConnectOnStartup_ = ValueCheck("1035", "Do Not Connect To Global on Startup");
  verifyCertificate_ = ValueCheck("1036", "Verify Host SSL Certificate");
  auto* tevu = new QGroupBox("Tevu Information");
  auto* tevuLayout = new QVBoxLayout(tevu);
  for (QWidget* w : std::initializer_list<QWidget*>{usePassword_, password_, trayWhenMinimized_,
                                                    noConnectOnStartup_, verifyCertificate_}) {
    tevuLayout->addWidget(w);
  }

  comPort_ = ValueEdit("1016");
  comPortSpin_ = ValueSpin("1018", kComPortMin, kComPortMax);
  dialPrefix_ = ValueEdit("1017");
  phone_ = ValueEdit("1013", true);
  auto* dial = new QGroupBox("Dial Backup Information");
  auto* dialLayout = new QGridLayout(dial);
  dialLayout->addWidget(DisabledLabel("1024", "Comm Port"), 0, 0);
  dialLayout->addWidget(comPort_, 0, 1);
  dialLayout->addWidget(comPortSpin_, 0, 2);
  dialLayout->addWidget(DisabledLabel("1021", "Dial Prefix "), 1, 0);
  dialLayout->addWidget(dialPrefix_, 1, 1, 1, 2);
  dialLayout->addWidget(DisabledLabel("1029", "Global Authorization Phone No."), 2, 0);
  dialLayout->addWidget(phone_, 2, 1, 1, 2);

  static const char* const kTransportIds[3] = {"1030", "1031", "1032"};
  static const char* const kTransportTexts[3] = {"IP Only", "IP with DIAL Backup", "DIAL Only"};
  QGroupBox* transport = RadioGroup("Transport ", kTransportIds, kTransportTexts, transport_);

  connectTimeout_ = ValueEdit("1022");
  connectTimeoutSpin_ = ValueSpin("1023", kConnectTimeoutMin, kConnectTimeoutMax);
  primaryHost_ = ValueList("1033");
  secondaryHost_ = ValueList("1034");
  auto* ip = new QGroupBox("IP Connection  Information");
  auto* ipLayout = new QGridLayout(ip);
  ipLayout->addWidget(DisabledLabel("1020", "Connect Timeout to GPS"), 0, 0);
  ipLayout->addWidget(connectTimeout_, 0, 1);
  ipLayout->addWidget(connectTimeoutSpin_, 0, 2);
  ipLayout->addWidget(DisabledLabel("1019", "Seconds."), 0, 3);
  ipLayout->addWidget(new QLabel("Primary GPS Host "), 1, 0);
  ipLayout->addWidget(primaryHost_, 1, 1, 1, 3);
  ipLayout->addWidget(new QLabel("Secondary GPS Host "), 2, 0);
  ipLayout->addWidget(secondaryHost_, 2, 1, 1, 3);

  static const char* const kEmvIds[3] = {"1038", "1058", "1059"};
  static const char* const kEmvTexts[3] = {"None", "Credit Only", "Credit and Swiped PIN Debit"};
  static const char* const kCvmIds[3] = {"1060", "1061", "1062"};
  static const char* const kCvmTexts[3] = {"All", "Signature", "None"};
  auto* emv = new QGroupBox("EMV Support");
  auto* emvLayout = new QHBoxLayout(emv);
  emvLayout->addWidget(RadioGroup("Transaction Support", kEmvIds, kEmvTexts, emvSupport_));
  emvLayout->addWidget(RadioGroup("CVM Support", kCvmIds, kCvmTexts, cvm_));

  auto* laneSetup = new QPushButton("Lane Setup");
  laneSetup->setObjectName("1037");
  laneSetup->setAutoDefault(false);
  connect(laneSetup, &QPushButton::clicked, this, [this] { OnLaneSetup(); });
  auto* load = new QPushButton("Load New Parameters");
  load->setObjectName("1053");
  load->setAutoDefault(false);
  connect(load, &QPushButton::clicked, this, [this] { OnLoadNewParameters(); });
  auto* ok = new QPushButton("OK");
  ok->setObjectName("1");
  ok->setDefault(true);
  connect(ok, &QPushButton::clicked, this, &QDialog::accept);
  auto* buttons = new QHBoxLayout;
  buttons->addWidget(laneSetup);
  buttons->addWidget(load);
  buttons->addStretch();
  buttons->addWidget(ok);

  auto* grid = new QGridLayout(this);
  grid->addWidget(merchant, 0, 0);
  grid->addWidget(tevu, 0, 1);
  grid->addWidget(dial, 1, 0);
  grid->addWidget(transport, 1, 1);
  grid->addWidget(ip, 2, 0);
  grid->addWidget(emv, 2, 1);
  grid->addLayout(buttons, 3, 0, 1, 2);

  primaryHost_->addItems({Latin1(context_.firstHostName), Latin1(context_.secondaryHostName)});
  secondaryHost_->addItems({Latin1(context_.secondaryHostName), Latin1(context_.firstHostName)});
  LoadFromParameters();
}

CSetupParametersDialog::~CSetupParametersDialog() = default;

void CSetupParametersDialog::LoadFromParameters() {
  namespace pn = paramnumbers;
  const CParamSet params = context_.parameters->GetParameters().GetParamSet();
  const auto text = [&](int n) { return Latin1(params.ValueOf(n)); };
  const auto ticked = [&](int n) { return params.ValueOf(n) == "Y"; };

  bin_->setText(text(pn::kAcquirerBin));
  merchantId_->setText(text(pn::kMerchantId));
  noDuplicateCheck_->setChecked(ticked(pn::kDisableHostDuplicateCheck));
  category_->setCurrentIndex(ChoiceIndexOf(params.ValueOf(pn::kMerchantCategory), kCategoryMoto));
  usePassword_->setChecked(ticked(pn::kUsePassword));
  password_->setText(text(pn::kPassword));
  trayWhenMinimized_->setChecked(ticked(pn::kTrayWhenMinimized));
  noConnectOnStartup_->setChecked(ticked(pn::kNoConnectOnStartup));
  verifyCertificate_->setChecked(ticked(pn::kVerifySslCertificate));
  comPort_->setText(text(pn::kModemComPort));
  comPortSpin_->setValue(LeadingDecimal(params.ValueOf(pn::kModemComPort)));
  dialPrefix_->setText(text(pn::kDialPrefix));
  phone_->setText(text(pn::kAuthorizationPhone));
  transport_[ChoiceIndexOf(params.ValueOf(pn::kTransportMethod), kThirdChoice)]->setChecked(true);
  connectTimeout_->setText(text(pn::kIpConnectTimeout));
  connectTimeoutSpin_->setValue(LeadingDecimal(params.ValueOf(pn::kIpConnectTimeout)));
  emvSupport_[ChoiceIndexOf(params.ValueOf(pn::kEmvSupport), kThirdChoice)]->setChecked(true);
  cvm_[ChoiceIndexOf(params.ValueOf(pn::kEmvCvm), kThirdChoice)]->setChecked(true);

  const int hostIndex = ticked(pn::kUseSecondaryHostFirst) ? 1 : 0;
  SelectIfNot(primaryHost_, hostIndex);
  SelectIfNot(secondaryHost_, hostIndex);
}

void CSetupParametersDialog::OnLaneSetup() {
  CLaneSetupDialog lanes(*context_.parameters, *context_.lanesFile);
  lanes.exec();
}

void CSetupParametersDialog::OnLoadNewParameters() {
  loadPressed_ = true;
  // While the services are stopped HostStopEvent is set, and every receive
  // would end at once: the download runs with it cleared.
  platform::CEvent* stop = context_.hostStopEvent;
  const bool wasStopped = stop != nullptr && stop->IsSet();
  if (wasStopped) stop->Pulse();
  LoadNewParameters();
  if (wasStopped) stop->Set();
}

void CSetupParametersDialog::LoadNewParameters() {
  CPleaseWaitDialog wait;
  wait.Show(this);  // this dialog takes no input until the download is over
  CWaitCursor cursor;
  std::unique_ptr<IParameterDownloader> downloader =
      context_.makeDownloader ? context_.makeDownloader() : nullptr;
  while (downloader != nullptr) {
    wait.SetText(kDownloadWaitText);
    bool downloadOk = false;
    // The downloader is used by the worker thread only until the thread is
    // joined, which RunInWorkerThread does before it returns.
    const WorkerRunResult run =
        RunInWorkerThread([&downloader, &downloadOk] { downloadOk = downloader->Download(); });
    downloader->Disconnect();
    if (downloadOk) {
      LoadFromParameters();
      // The old descriptions belong to the old lane ids.
      context_.lanesFile->Save({});
      // While the program closes no box holds the quit up.
      if (run != WorkerRunResult::kQuitting) {
        platform::ShowPlatformMessageBox(
            "Parameters Successfully Loaded\r\nSome Changes may not take effect until you 'OK' "
            "the Setup Screen.",
            platform::MB_OK, 0);
      }
      break;
    }
    if (run == WorkerRunResult::kQuitting) break;
    const int answer = platform::ShowPlatformMessageBox(
        "Parameter Load Failed - " + downloader->LastErrorText() + "\r\n\r\n  Try Again?",
        platform::MB_YESNO | platform::MB_ICONQUESTION, 0);
    if (answer != platform::IDYES) break;
  }
}

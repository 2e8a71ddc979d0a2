#include "app/LanesDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QStyle>
#include <QTreeWidget>
#include <QVBoxLayout>

#include "core/TextRoutines.h"
#include "parameters/ParameterStore.h"
#include "platform/MessageBox.h"

namespace {

constexpr char kLaneIdSeparator = '$';
constexpr int kLaneIdColumnPx = 150;
constexpr int kDescriptionColumnPx = 200;

QString Utf8(const std::string& text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}

std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

bool IsValidLaneId(const std::string& id) {
  return id.size() >= CLaneEditDialog::kMinLaneIdLength &&
         id.size() <= CLaneEditDialog::kMaxLaneIdLength;
}

}  // namespace

std::vector<std::string> LaneIdsOf(const std::string& value) {
  TokenMap tokens;
  std::vector<std::string> ids;
  if (!SplitToMap(kLaneIdSeparator, value, tokens)) return ids;
  for (const auto& [number, id] : tokens) ids.push_back(id);
  return ids;
}

CLaneEditDialog::CLaneEditDialog(const std::string& laneId, const std::string& description,
                                 QWidget* parent)
    : QDialog(parent),
      laneIdEdit_(new QLineEdit(Utf8(laneId))),
      descriptionEdit_(new QLineEdit(Utf8(description))) {
  setWindowTitle("Lane Edit Dialog");
  laneIdEdit_->setObjectName("1034");
  laneIdEdit_->setEnabled(false);
  laneIdEdit_->setAlignment(Qt::AlignRight);
  laneIdEdit_->setValidator(
      new QRegularExpressionValidator(QRegularExpression("[0-9]*"), laneIdEdit_));
  descriptionEdit_->setObjectName("1035");
  // A line break or FS in a description would break the lanes file's lines.
  descriptionEdit_->setValidator(new QRegularExpressionValidator(
      QRegularExpression("[^\\x{0}-\\x{1f}]*"), descriptionEdit_));

  auto* form = new QFormLayout;
  form->addRow("Kelvo Lane ID", laneIdEdit_);
  form->addRow("Description", descriptionEdit_);
  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(form);
  layout->addWidget(buttons);
}

void CLaneEditDialog::accept() {
  laneId_ = ToUtf8(laneIdEdit_->text());
  description_ = ToUtf8(descriptionEdit_->text());
  // The limit counts characters, not the bytes the file stores.
  if (descriptionEdit_->text().toUcs4().size() > kMaxDescriptionChars) {
    platform::ShowPlatformMessageBox("Description is too long (50 chars max).", platform::MB_OK, 0);
    return;
  }
  if (!IsValidLaneId(laneId_)) {
    platform::ShowPlatformMessageBox("Kelvo Lane IDs must be 1-8 digits.", platform::MB_OK, 0);
    return;
  }
  QDialog::accept();
}

CLaneSetupDialog::CLaneSetupDialog(const CParameterStore& parameters, ILanesFile& lanesFile,
                                   QWidget* parent)
    : QDialog(parent), parameters_(parameters), lanesFile_(lanesFile), list_(new QTreeWidget) {
  setWindowTitle("Lane Setup");
  list_->setObjectName("1027");
  list_->setRootIsDecorated(false);
  list_->setSelectionMode(QAbstractItemView::SingleSelection);
  list_->setSelectionBehavior(QAbstractItemView::SelectRows);
  list_->setAllColumnsShowFocus(true);
  list_->setColumnCount(2);
  list_->setHeaderLabels({"Kelvo Lane ID", "Description"});
  list_->headerItem()->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
  list_->setColumnWidth(0, kLaneIdColumnPx);
  list_->setColumnWidth(1, kDescriptionColumnPx);
  // Both columns show whole, beside a vertical scroll bar too, from the
  // dialog's first size on.
  list_->setMinimumWidth(kLaneIdColumnPx + kDescriptionColumnPx + 2 * list_->frameWidth() +
                         list_->style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, list_));

  auto* add = new QPushButton("Add");
  add->setObjectName("1028");
  add->setEnabled(false);
  auto* remove = new QPushButton("Delete");
  remove->setObjectName("1029");
  remove->setEnabled(false);
  auto* edit = new QPushButton("Edit");
  edit->setObjectName("1030");
  connect(edit, &QPushButton::clicked, this, [this] { OnEdit(); });

  auto* side = new QVBoxLayout;
  side->addWidget(add);
  side->addWidget(remove);
  side->addWidget(edit);
  side->addStretch();
  auto* top = new QHBoxLayout;
  top->addWidget(list_);
  top->addLayout(side);

  auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
  buttons->button(QDialogButtonBox::Ok)->setDefault(true);
  connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
  connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);

  auto* layout = new QVBoxLayout(this);
  layout->addLayout(top);
  layout->addWidget(new QLabel("Add and Delete Functionality Now Handled Via Kelvo Website."));
  layout->addWidget(buttons);

  RefreshList();
}

void CLaneSetupDialog::RefreshList() {
  const std::vector<std::string> ids = LaneIdsOf(
      parameters_.GetParameters().GetParamSet().ValueOf(paramnumbers::kLaneIds));
  if (ids.empty()) {
    platform::ShowPlatformMessageBox("No LaneId(s) stored.", platform::MB_OK, 0);
    return;
  }
  for (const std::string& id : ids) {
    if (!IsValidLaneId(id)) {
      platform::ShowPlatformMessageBox(
          "Lane Id(s) are not formatted correctly -  they should be 1-8 in length.",
          platform::MB_OK, 0);
      return;
    }
  }

  LaneDescriptions descriptions;
  lanesFile_.Load(descriptions);  // a failed read shows what it could read (if anything)
  list_->setUpdatesEnabled(false);
  list_->clear();
  for (const std::string& id : ids) {
    const auto found = descriptions.find(id);
    auto* row = new QTreeWidgetItem(
        QStringList{Utf8(id), found == descriptions.end() ? QString() : Utf8(found->second)});
    row->setTextAlignment(0, Qt::AlignRight | Qt::AlignVCenter);
    list_->addTopLevelItem(row);
  }
  list_->setUpdatesEnabled(true);
}

void CLaneSetupDialog::OnEdit() {
  const QList<QTreeWidgetItem*> selected = list_->selectedItems();
  if (selected.isEmpty()) {
    platform::ShowPlatformMessageBox("Select the item you wish to Edit.", platform::MB_OK, 0);
    return;
  }
  CLaneEditDialog edit(ToUtf8(selected.front()->text(0)), ToUtf8(selected.front()->text(1)));
  if (edit.exec() != QDialog::Accepted) return;

  LaneDescriptions descriptions;
  // A file that could not be read whole is not rewritten from the part that
  // was read: the other lanes' lines would be lost.
  if (lanesFile_.Load(descriptions)) {
    descriptions[edit.LaneId()] = edit.Description();
    lanesFile_.Save(descriptions);
  }
  RefreshList();
}

#pragma once
// The lanes dialogs. The merchant's lanes are the ids of merchant parameter
// 24 ("LANE IDS", '$'-separated); they arrive with the parameter download and
// cannot be changed here. What the host keeps for each lane is a free-text
// description in the lanes file.
//
// CLaneSetupDialog ("Lane Setup") lists the lanes with their descriptions;
// its Edit button opens CLaneEditDialog ("Lane Edit Dialog") for the selected
// lane, and an accepted edit is written to the lanes file at once. Add and
// Delete are always disabled.
//
// Controls carry their old dialog ids as object names ("1027" the list,
// "1030" Edit, "1034" and "1035" the edit dialog's lane id and description).
//
// Threads: the user-interface thread only. The parameter store and the lanes
// file must outlive the dialogs.

#include <string>
#include <vector>

#include <QDialog>

#include "app/LanesFileAccess.h"

class CParameterStore;
class QLineEdit;
class QTreeWidget;

// The lane ids of a parameter 24 value: split at '$'; every '$' ends an id
// (so "1$$2" holds an empty one), the text after the last '$' is an id only
// when not empty; "" holds none.
std::vector<std::string> LaneIdsOf(const std::string& value);

class CLaneEditDialog : public QDialog {
 public:
  static constexpr int kMaxDescriptionChars = 50;
  static constexpr size_t kMinLaneIdLength = 1;
  static constexpr size_t kMaxLaneIdLength = 8;

  CLaneEditDialog(const std::string& laneId, const std::string& description,
                  QWidget* parent = nullptr);

  // The texts as accepted (valid after the dialog ended with Accepted).
  const std::string& LaneId() const { return laneId_; }
  const std::string& Description() const { return description_; }

  // OK: a description over 50 characters or a lane id not 1 to 8 long gets
  // its message box and the dialog stays open; otherwise it is accepted.
  void accept() override;

 private:
  QLineEdit* laneIdEdit_;
  QLineEdit* descriptionEdit_;
  std::string laneId_;
  std::string description_;
};

class CLaneSetupDialog : public QDialog {
 public:
  CLaneSetupDialog(const CParameterStore& parameters, ILanesFile& lanesFile,
                   QWidget* parent = nullptr);

  // Rebuilds the list from parameter 24 (read afresh) and the lanes file. No
  // ids, or an id not 1 to 8 long: its message box, and the list stays.
  void RefreshList();

  // The Edit button: the selected lane in the edit dialog; an accepted edit
  // is written to the lanes file (other lanes' lines kept) and the list is
  // rebuilt. A lanes file that cannot be read is not rewritten.
  void OnEdit();

  QTreeWidget* List() const { return list_; }

 private:
  const CParameterStore& parameters_;
  ILanesFile& lanesFile_;
  QTreeWidget* list_;
};

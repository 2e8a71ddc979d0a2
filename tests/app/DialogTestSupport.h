#pragma once
// Test doubles for the setup and lanes dialogs: a parameter store with chosen
// values (in memory) and a lanes file in memory; acting on the modal dialog
// the next call opens, and reading a list's rows. Test-only.

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <QApplication>
#include <QDialog>
#include <QTimer>
#include <QTreeWidget>

#include "app/LanesFileAccess.h"
#include "parameters/ParameterStore.h"

namespace apptest {

// A parameter medium that keeps its text in memory.
class CMemoryParamMedium : public CParamMedium {
 public:
  ReadOutcome Read(std::string& text, CParamMediumError&) override {
    if (text_.empty()) return ReadOutcome::kMissing;
    text = text_;
    return ReadOutcome::kRead;
  }
  bool Write(const std::string& text, CParamMediumError&) override {
    text_ = text;
    return true;
  }
  bool KeepAside(const std::string&, std::string& keptAs, CParamMediumError&) override {
    keptAs = "memory";
    return true;
  }

 private:
  std::string text_;
};

// The defaults with `values` in place of theirs, taken as they are (also a
// value the parameter's type would refuse, as a hand-edited file may hold).
inline CParamSettings SettingsWith(const std::map<int, std::string>& values) {
  CParamSettings settings;
  settings.BuildDefaults();
  CParamSet params = settings.GetParamSet();
  for (const auto& [number, value] : values) {
    CParamEntry& entry = params.Entry(number);
    entry = CParamEntry(entry.GetType(), entry.GetName(), value);
  }
  settings.SetParamSet(params);
  return settings;
}

inline std::unique_ptr<CParameterStore> ParameterStoreWith(
    const std::map<int, std::string>& values) {
  auto store = std::make_unique<CParameterStore>(std::make_unique<CMemoryParamMedium>());
  EXPECT_TRUE(store->StoreParameters(SettingsWith(values)));
  return store;
}

// A lanes file in memory; loads can be made to fail part way (after the
// first line).
class CMemoryLanesFile : public ILanesFile {
 public:
  explicit CMemoryLanesFile(LaneDescriptions lanes = {}) : lanes_(std::move(lanes)) {}

  bool Load(LaneDescriptions& lanes) override {
    lanes.clear();
    for (const auto& line : lanes_) {
      lanes.insert(line);
      if (failLoads_) return false;
    }
    return true;
  }
  bool Save(const LaneDescriptions& lanes) override {
    lanes_ = lanes;
    ++saveCount_;
    return true;
  }

  void FailLoads(bool fail) { failLoads_ = fail; }
  const LaneDescriptions& Lanes() const { return lanes_; }
  int SaveCount() const { return saveCount_; }

 private:
  LaneDescriptions lanes_;
  bool failLoads_ = false;
  int saveCount_ = 0;
};

// Runs `act` on the modal dialog that the next call opens, once its event
// loop runs.
inline void OnNextModal(std::function<void(QDialog&)> act) {
  QTimer::singleShot(0, [act] {
    auto* dialog = qobject_cast<QDialog*>(QApplication::activeModalWidget());
    ASSERT_NE(dialog, nullptr);
    act(*dialog);
  });
}

// A two-column list's rows: (column 0, column 1).
inline std::vector<std::pair<std::string, std::string>> Rows(const QTreeWidget& list) {
  std::vector<std::pair<std::string, std::string>> rows;
  for (int i = 0; i < list.topLevelItemCount(); ++i) {
    rows.emplace_back(list.topLevelItem(i)->text(0).toStdString(),
                      list.topLevelItem(i)->text(1).toStdString());
  }
  return rows;
}

}  // namespace apptest

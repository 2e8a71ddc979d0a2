#include "app/LanesDialog.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTreeWidget>

#include "app/DialogTestSupport.h"
#include "support/ScriptedMessageBoxes.h"

namespace {

using apptest::CMemoryLanesFile;
using apptest::OnNextModal;
using apptest::ParameterStoreWith;
using apptest::Rows;

TEST(LaneIdsTest, SplitsAtEveryDollar) {
  const struct {
    std::string value;
    std::vector<std::string> ids;
  } kCases[] = {
      {"", {}},
      {"0", {"0"}},
      {"101$102", {"101", "102"}},
      {"1$$2", {"1", "", "2"}},
      {"1$2$", {"1", "2"}},
      {"$7", {"", "7"}},
  };
  for (const auto& c : kCases) EXPECT_EQ(LaneIdsOf(c.value), c.ids) << c.value;
}

TEST(LaneSetupDialogTest, ListsTheLanesOfTheParameterWithTheirDescriptions) {
  const struct {
    std::string laneIds;
    std::vector<std::pair<std::string, std::string>> rows;
    std::string box;  // "" when none
  } kCases[] = {
      {"101$102", {{"101", "Front"}, {"102", ""}}, ""},
      {"0", {{"0", ""}}, ""},
      {"1$2$", {{"1", ""}, {"2", ""}}, ""},
      {"", {}, "No LaneId(s) stored."},
      {"1$$2", {}, "Lane Id(s) are not formatted correctly -  they should be 1-8 in length."},
      {"123456789", {}, "Lane Id(s) are not formatted correctly -  they should be 1-8 in length."},
      {"12345678", {{"12345678", ""}}, ""},
  };
  for (const auto& c : kCases) {
    testsupport::ScriptedMessageBoxes boxes;
    auto store = ParameterStoreWith({{24, c.laneIds}});
    CMemoryLanesFile lanes({{"101", "Front"}, {"999", "Gone"}});
    CLaneSetupDialog dialog(*store, lanes);
    EXPECT_EQ(Rows(*dialog.List()), c.rows) << c.laneIds;
    EXPECT_EQ(boxes.Texts(), c.box.empty() ? std::vector<std::string>{} : std::vector{c.box})
        << c.laneIds;
  }
}

TEST(LaneSetupDialogTest, ControlStatesAndColumns) {
  testsupport::ScriptedMessageBoxes boxes;
  auto store = ParameterStoreWith({{24, "1"}});
  CMemoryLanesFile lanes;
  CLaneSetupDialog dialog(*store, lanes);
  EXPECT_EQ(dialog.windowTitle(), "Lane Setup");
  EXPECT_FALSE(dialog.findChild<QPushButton*>("1028")->isEnabled());
  EXPECT_FALSE(dialog.findChild<QPushButton*>("1029")->isEnabled());
  EXPECT_TRUE(dialog.findChild<QPushButton*>("1030")->isEnabled());
  EXPECT_EQ(dialog.List()->headerItem()->text(0), "Kelvo Lane ID");
  EXPECT_EQ(dialog.List()->headerItem()->text(1), "Description");
  EXPECT_EQ(dialog.List()->selectionMode(), QAbstractItemView::SingleSelection);
}

TEST(LaneSetupDialogTest, BothColumnsShowWholeAtTheFirstSize) {
  const struct {
    const char* laneIds;
    bool verticalBar;
  } kCases[] = {
      {"101$102", false},
      {"1$2$3$4$5$6$7$8$9$10$11$12$13$14$15$16$17$18$19$20", true},
  };
  for (const auto& [laneIds, verticalBar] : kCases) {
    auto store = ParameterStoreWith({{24, laneIds}});
    CMemoryLanesFile lanes;
    CLaneSetupDialog dialog(*store, lanes);
    dialog.show();
    QTreeWidget& list = *dialog.List();
    QApplication::processEvents();  // the scroll bars follow the first layout
    EXPECT_EQ(list.verticalScrollBar()->isVisible(), verticalBar) << laneIds;
    EXPECT_FALSE(list.horizontalScrollBar()->isVisible()) << laneIds;
    const QHeaderView& header = *list.header();
    EXPECT_GE(header.sectionSize(0), 150) << laneIds;
    EXPECT_GE(header.sectionSize(1), 200) << laneIds;
    EXPECT_LE(header.sectionViewportPosition(1) + header.sectionSize(1), list.viewport()->width()) << laneIds;
  }
}

class LaneEditTest : public ::testing::Test {
 protected:
  LaneEditTest()
      : store_(ParameterStoreWith({{24, "101$102"}})),
        lanes_({{"102", "Back"}, {"999", "Closed lane"}}),
        dialog_(*store_, lanes_) {}

  void Select(int row) { dialog_.List()->topLevelItem(row)->setSelected(true); }

  testsupport::ScriptedMessageBoxes boxes_;
  std::unique_ptr<CParameterStore> store_;
  CMemoryLanesFile lanes_;
  CLaneSetupDialog dialog_;
};

TEST_F(LaneEditTest, AnAcceptedEditReachesTheFileAndKeepsOtherLanes) {
  Select(0);
  OnNextModal([](QDialog& edit) {
    EXPECT_EQ(edit.windowTitle(), "Lane Edit Dialog");
    auto* id = edit.findChild<QLineEdit*>("1034");
    EXPECT_FALSE(id->isEnabled());
    EXPECT_EQ(id->text(), "101");
    auto* description = edit.findChild<QLineEdit*>("1035");
    EXPECT_EQ(description->text(), "");
    description->setText(QString::fromUtf8("Caisse \xc3\xa9t\xc3\xa9"));
    edit.accept();
  });
  dialog_.OnEdit();

  EXPECT_EQ(lanes_.Lanes(), (LaneDescriptions{{"101", "Caisse \xc3\xa9t\xc3\xa9"},
                                              {"102", "Back"},
                                              {"999", "Closed lane"}}));
  EXPECT_EQ(Rows(*dialog_.List()),
            (std::vector<std::pair<std::string, std::string>>{
                {"101", "Caisse \xc3\xa9t\xc3\xa9"}, {"102", "Back"}}));
  EXPECT_TRUE(boxes_.Texts().empty());
}

TEST_F(LaneEditTest, CancelNoSelectionAndAnUnreadableFileWriteNothing) {
  dialog_.OnEdit();  // returns at once: no edit dialog runs
  EXPECT_EQ(boxes_.Texts(), std::vector<std::string>{"Select the item you wish to Edit."});

  Select(1);
  OnNextModal([](QDialog& edit) {
    edit.findChild<QLineEdit*>("1035")->setText("changed");
    edit.reject();
  });
  dialog_.OnEdit();
  EXPECT_EQ(lanes_.SaveCount(), 0);

  // A file that cannot be read whole is not rewritten from its first lines.
  lanes_.FailLoads(true);
  OnNextModal([](QDialog& edit) {
    edit.findChild<QLineEdit*>("1035")->setText("changed");
    edit.accept();
  });
  dialog_.OnEdit();
  EXPECT_EQ(lanes_.SaveCount(), 0);
}

TEST(LaneEditDialogTest, DescriptionLengthCountsCharactersAndLaneIdsAreOneToEight) {
  const std::string e = "\xc3\xa9";  // two bytes, one character
  std::string fifty;
  for (int i = 0; i < 50; ++i) fifty += e;
  const struct {
    std::string id;
    std::string description;
    std::string box;  // "" when accepted
  } kCases[] = {
      {"101", fifty, ""},
      {"101", fifty + "x", "Description is too long (50 chars max)."},
      {"12345678", "", ""},
      {"", "x", "Kelvo Lane IDs must be 1-8 digits."},
      {"123456789", "x", "Kelvo Lane IDs must be 1-8 digits."},
      {"", fifty + "x", "Description is too long (50 chars max)."},
  };
  for (const auto& c : kCases) {
    testsupport::ScriptedMessageBoxes boxes;
    CLaneEditDialog edit(c.id, c.description);
    edit.setResult(QDialog::Rejected);
    edit.accept();
    EXPECT_EQ(edit.result(), c.box.empty() ? QDialog::Accepted : QDialog::Rejected) << c.id;
    EXPECT_EQ(boxes.Texts(), c.box.empty() ? std::vector<std::string>{} : std::vector{c.box});
    if (c.box.empty()) {
      EXPECT_EQ(edit.Description(), c.description);
    }
  }
}

TEST(LaneEditDialogTest, ControlCharactersCannotEnterADescription) {
  CLaneEditDialog edit("101", "Front");
  auto* description = edit.findChild<QLineEdit*>("1035");
  description->insert(QString::fromLatin1("\x1c" "2\r\n"));
  EXPECT_EQ(description->text(), "Front");
  description->insert("2");
  EXPECT_EQ(description->text(), "Front2");
}

}  // namespace

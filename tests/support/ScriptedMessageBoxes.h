#pragma once
// Message boxes for tests: while the object lives it is the platform's
// message-box hook. Every box is recorded (text and style); a box with only an
// OK button answers IDOK, every other box takes the next scripted answer. A
// box that finds no answer left fails the test and answers IDNO. Test-only.

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "platform/MessageBox.h"
#include "platform/Mutex.h"

namespace testsupport {

class ScriptedMessageBoxes {
 public:
  struct CShownBox {
    std::string text;
    unsigned style = 0;
  };

  explicit ScriptedMessageBoxes(std::vector<int> answers = {}) {
    for (int answer : answers) Answer(answer);
    platform::SetMessageBoxHook(
        [this](const std::string& text, unsigned style, unsigned) { return Show(text, style); });
  }
  ~ScriptedMessageBoxes() { platform::SetMessageBoxHook(nullptr); }
  ScriptedMessageBoxes(const ScriptedMessageBoxes&) = delete;
  ScriptedMessageBoxes& operator=(const ScriptedMessageBoxes&) = delete;

  // Adds an answer for the next box that needs one.
  void Answer(int answer) {
    platform::CLock lock(mutex_);
    answers_.push_back(answer);
  }

  std::vector<CShownBox> Shown() const {
    platform::CLock lock(mutex_);
    return shown_;
  }

  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const CShownBox& box : Shown()) texts.push_back(box.text);
    return texts;
  }

 private:
  int Show(const std::string& text, unsigned style) {
    bool scripted = true;
    int answer = platform::IDOK;
    {
      platform::CLock lock(mutex_);
      shown_.push_back({text, style});
      if ((style & 0x0F) != platform::MB_OK) {
        scripted = !answers_.empty();
        answer = scripted ? answers_.front() : platform::IDNO;
        if (scripted) answers_.pop_front();
      }
    }
    if (!scripted) ADD_FAILURE() << "unscripted message box: " << text;
    return answer;
  }

  mutable platform::CMutex mutex_;
  std::deque<int> answers_ GUARDED_BY(mutex_);
  std::vector<CShownBox> shown_ GUARDED_BY(mutex_);
};

}  // namespace testsupport

#pragma once
// CBoolFlag: one flag as a value object that other classes embed as a member.
// The owner reads and sets Value directly; it is false when constructed.
//
// Threads: no lock of its own; the embedding object guards it as it guards its
// other fields.

class CBoolFlag {
 public:
  CBoolFlag() = default;
  virtual ~CBoolFlag() = default;
  CBoolFlag(const CBoolFlag&) = default;
  CBoolFlag& operator=(const CBoolFlag&) = default;

  bool Value = false;
};

#pragma once
// The language selection window offered before the first script line.
#include <string>
#include <vector>

class TSetLanguage {
public:
  static constexpr int kResultOk = 1;
  static constexpr int kResultCancel = 2;

  void AddLanguage(const std::wstring& name) { languages_.push_back(name); }
  const std::vector<std::wstring>& Languages() const { return languages_; }
  void SetSelected(int index) { selected_ = index; }
  int Selected() const { return selected_; }
  // Shows the window modally; kResultOk or kResultCancel. The choice is in Selected().
  int ShowModal();

private:
  std::vector<std::wstring> languages_;
  int selected_ = -1;
};

// A pop-up menu filled with items and the action of each (the menu hands out the 1-based index
// of the item chosen, separators and submenus counted).
#pragma once
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "skin/skin.h"

namespace qv {

class ActionMenu {
 public:
  explicit ActionMenu(skin::PopupMenu& menu) : menu_(menu), acts_(std::make_shared<Acts>()) {
    menu_.Clear();
    auto acts = acts_;
    menu_.onClick = [acts](int index) {
      if (index < 1 || index > static_cast<int>(acts->size())) return;
      std::function<void()> act = (*acts)[static_cast<std::size_t>(index - 1)];
      if (act) act();
    };
  }
  void Item(const std::string& text, std::function<void()> act, const std::string& hint = {}, bool checked = false,
            bool disabled = false) {
    menu_.AddItem(text, hint, checked, disabled);
    acts_->push_back(std::move(act));
  }
  void Separator() {
    menu_.AddSeparator();
    acts_->push_back(nullptr);
  }
  skin::PopupMenu& Sub(const std::string& text, const std::string& name) {
    acts_->push_back(nullptr);
    return menu_.AddSubmenu(text, name);
  }

 private:
  using Acts = std::vector<std::function<void()>>;
  skin::PopupMenu& menu_;
  std::shared_ptr<Acts> acts_;
};

}  // namespace qv

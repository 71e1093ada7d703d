#pragma once
// A private Xvfb display for tests that open real windows: started on a free display
// number, DISPLAY set for this process while it lives, stopped and reaped afterwards.
#include <sys/types.h>

#include <string>

namespace apoio {

class VirtualDisplay {
 public:
  explicit VirtualDisplay(const std::string& screen = "1920x1080x24");
  ~VirtualDisplay();
  VirtualDisplay(const VirtualDisplay&) = delete;
  VirtualDisplay& operator=(const VirtualDisplay&) = delete;
  const std::string& name() const { return name_; }

 private:
  pid_t pid_ = -1;
  std::string name_, old_display_;
  bool had_display_ = false;
};

}  // namespace apoio

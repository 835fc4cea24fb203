#pragma once

#include <webkit2/webkit2.h>

#include <filesystem>
#include <memory>
#include <set>

namespace skiff::gtk {

// Takes over every download that pages start. Left to itself the web view saves at once under the
// name the page suggests, replacing any file of that name; here each download goes to the user's
// downloads folder (created when missing) under choose_download_path's name, never over an
// existing file, and nothing else is written. A download that fails, or that cannot be given a
// place, is reported in a message box over its window. One policy serves all web contexts of a
// runtime, as they save into the same folder. Main thread only.
class DownloadPolicy {
 public:
  void apply(WebKitWebContext* context) const;

 private:
  // Destinations of downloads still running: two downloads deciding at once must not pick the
  // same name before either file exists. Shared with the downloads, which may outlive the policy.
  std::shared_ptr<std::set<std::filesystem::path>> running_ =
      std::make_shared<std::set<std::filesystem::path>>();
};

}  // namespace skiff::gtk

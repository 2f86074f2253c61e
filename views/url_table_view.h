// Kind 4: the URL table header of section 3.
#pragma once

#include "views/database_view.h"

namespace urldb {

class UrlTableView final : public DatabaseView {
 public:
  explicit UrlTableView(ByteSource& source) : DatabaseView(source) {}

  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }
};

}  // namespace urldb

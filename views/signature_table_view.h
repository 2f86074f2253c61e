// Kind 0: the signature table of section 1, or of a file loaded through 19703.
#pragma once

#include "views/database_view.h"

namespace urldb {

class SignatureTableView final : public DatabaseView {
 public:
  explicit SignatureTableView(ByteSource& source) : DatabaseView(source) {}

  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return commonLoadRaw(); }
  void unloadRaw() override { commonUnloadRaw(); }
};

}  // namespace urldb

// Kind 1: two Bloom filters built from the digest lists of sections 4 and 5.
// No raw mode (kinds 7 and 8 lend those sections raw).
#pragma once

#include "views/database_view.h"

namespace urldb {

class BloomPairView final : public DatabaseView {
 public:
  BloomPairView(ByteSource& section5, ByteSource& section4)
      : DatabaseView(section5), secondSource(&section4) {}

  bool loadParsed() override;
  void unloadParsed() override;
  bool loadRaw() override { return false; }
  void unloadRaw() override {}

  ByteSource* secondSource;  // section 4
};

}  // namespace urldb

// The record of one sent message id: who sent it last and which boxes got a
// copy, so that a confirmation or a reused id can withdraw the copies still
// held unconfirmed.
#pragma once

#include <cstdint>
#include <optional>

#include "relayhub/Address.h"
#include "relayhub/AddressSet.h"

namespace Vemora {

struct SentRecord {
  virtual ~SentRecord() = default;

  // Source of the last message registered under the id (empty until then).
  Address source;
  // Every box a message with this id was added to since the record was made.
  AddressSet targets;
  // Tick after which the record is dropped; UINT64_MAX = never.
  uint64_t expiry = 0;
  // Made again at a start for a broadcast listed then: its target
  // patterns. targets names only the boxes that held a copy then, not those
  // whose copy had gone (confirmed, withdrawn, cleared), so a message of
  // the id frees, besides those, every marked box the broadcast could have
  // reached, and no other.
  std::optional<Address> restoredBroadcast;
};

}  // namespace Vemora

/*
 * Runs a later launch's side of the single-instance hand-over and keeps it to the same user and
 * session. hand_over polls Peer for the running instance's end, own_endpoint filters candidates
 * through same_owner, and receive decodes what arrives.
 */
#include "core/single_instance.h"

namespace qv::single_instance {

Names names_for(std::string_view identifier) {
  std::string id(identifier);
  return Names{id + "-sim", id + "-sic", id + "-siw"};
}

bool hand_over(Peer& peer, const Names& names, const handover::Launch& launch) {
  uint64_t endpoint = 0;
  for (int attempt = 0; attempt < kFindTries; ++attempt) {
    const Peer::Found found = peer.find(names);
    // An unreachable answer ends the search at once instead of spending the remaining tries.
    if (found.unreachable) return false;
    endpoint = found.endpoint;
    if (endpoint) break;
    peer.sleep_ms(kFindIntervalMs);
  }
  if (!endpoint) return false;
  // The running instance reveals its window while this process owns the foreground.
  if (uint32_t process = peer.owner_process(endpoint)) peer.allow_set_foreground(process);
  return peer.send(endpoint, handover::kFormatNul, handover::encode(launch), kSendTimeoutMs);
}

bool same_owner(OwnerLookup& lookup, uint32_t process) {
  if (!process) return false;
  auto theirs = lookup.owner_of(process);
  auto mine = lookup.own();
  // Both owners must be known and this process's user non-empty, so two lookups that both give an
  // empty user never match.
  return theirs && mine && !mine->user.empty() && *theirs == *mine;
}

uint64_t own_endpoint(const std::vector<uint64_t>& candidates,
                      const std::function<uint32_t(uint64_t)>& process_of, OwnerLookup& lookup) {
  // Zero candidates are skipped, and the first match in the given order wins.
  for (uint64_t endpoint : candidates)
    if (endpoint && same_owner(lookup, process_of(endpoint))) return endpoint;
  return 0;
}

std::optional<handover::Launch> receive(uint64_t format, const void* data, size_t size) {
  if (format != handover::kFormatNul && format != handover::kFormatPipe) return std::nullopt;
  std::string_view payload;
  if (data) payload = std::string_view(static_cast<const char*>(data), size);
  return handover::decode(static_cast<uint32_t>(format), payload);
}

}  // namespace qv::single_instance

#pragma once

#include <memory>
#include <optional>
#include <string>

#include "inspector/request_record.hpp"
#include "inspector/request_store.hpp"
#include "support/net.hpp"

namespace varnolink {

// Sends the stored request `id` again to the local service on 127.0.0.1 at the store's port and
// adds the outcome to the store as a new record, which it returns. nullopt when no record has
// that id. A failed exchange is still a record: `error` says why, `status` is null. The HTTP
// exchange runs on its own thread, so a slow local service never holds up the caller's
// executor.
net::awaitable<std::optional<RequestRecord>> replay_request(std::shared_ptr<RequestStore> store,
                                                            std::string id);

// Sends the request part of `source` (method, path, req_headers, req_body; nothing else is
// read) to the local service exactly as replaying it would, adds the outcome to the store as a
// new record and returns it.
net::awaitable<RequestRecord> send_as_replay(std::shared_ptr<RequestStore> store,
                                             RequestRecord source);

}  // namespace varnolink

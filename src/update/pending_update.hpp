#pragma once
// The update that check_update found, kept until install_update takes it.

#include <mutex>
#include <optional>

#include <nlohmann/json.hpp>

namespace larkspur::update {

struct PendingUpdate {
  std::mutex mutex;
  std::optional<nlohmann::json> update;
};

}  // namespace larkspur::update

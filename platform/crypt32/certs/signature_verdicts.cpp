// Signature answers kept per signed encoding and issuer key, in shards so that threads checking different
// structures do not wait for each other.
#include "platform/crypt32/certs/signature_verdicts.h"

#include <algorithm>
#include <array>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tessarin::crypt32 {
namespace {

constexpr size_t kShards = 16;
constexpr size_t kEntriesPerShard = 64;
constexpr size_t kBytesPerShard = 1u << 20;  // a larger structure is checked each time, never kept
constexpr size_t kKeysPerEntry = 4;          // issuer keys whose answers one structure keeps

std::string_view Text(der::View v) { return {reinterpret_cast<const char*>(v.data()), v.size()}; }

struct Entry {
  std::string blob;
  std::vector<std::pair<std::string, DWORD>> answers;  // issuer SubjectPublicKeyInfo, error (0: verified)
};

// A shard is emptied when it is full, which bounds what it holds without tracking use.
struct Shard {
  std::mutex mutex;
  std::unordered_map<std::string_view, std::unique_ptr<Entry>> entries;  // keys view the entries' own blobs
  size_t bytes = 0;

  bool Find(std::string_view blob, std::string_view spki, DWORD& error) {
    std::lock_guard<std::mutex> lock(mutex);
    const auto it = entries.find(blob);
    if (it == entries.end()) return false;
    for (const auto& [key, answer] : it->second->answers)
      if (key == spki) {
        error = answer;
        return true;
      }
    return false;
  }

  void Keep(std::string_view blob, std::string_view spki, DWORD error) {
    std::lock_guard<std::mutex> lock(mutex);
    auto it = entries.find(blob);
    if (it == entries.end()) {
      if (entries.size() >= kEntriesPerShard || bytes + blob.size() + spki.size() > kBytesPerShard) {
        entries.clear();
        bytes = 0;
      }
      auto entry = std::make_unique<Entry>(Entry{std::string(blob), {}});
      const std::string_view stored = entry->blob;
      it = entries.emplace(stored, std::move(entry)).first;
      bytes += blob.size();
    }
    auto& answers = it->second->answers;
    if (std::any_of(answers.begin(), answers.end(), [&](const auto& a) { return a.first == spki; })) return;
    if (answers.size() >= kKeysPerEntry) {
      bytes -= answers.front().first.size();
      answers.erase(answers.begin());
    }
    answers.emplace_back(std::string(spki), error);
    bytes += spki.size();
  }
};

Shard& ShardOf(std::string_view blob) {
  static auto* shards = new std::array<Shard, kShards>;  // never destroyed: checks may run during static destruction
  return (*shards)[std::hash<std::string_view>{}(blob) % kShards];
}

}  // namespace

SignatureAnswer KeptSignatureAnswer(der::View signedBlob, der::View spki,
                                    const std::function<SignatureAnswer()>& check) {
  const std::string_view blob = Text(signedBlob), key = Text(spki);
  if (blob.size() + key.size() > kBytesPerShard) return check();
  Shard& shard = ShardOf(blob);
  SignatureAnswer answer{true, 0};
  if (shard.Find(blob, key, answer.error)) return answer;
  answer = check();
  if (answer.known) shard.Keep(blob, key, answer.error);
  return answer;
}

}  // namespace tessarin::crypt32

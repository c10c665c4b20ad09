/*
 * Translates between the command line's text for a point in the conversation and a StepPoint, and
 * compares such points. One table holds each step's spelling and the number of indices it takes,
 * so parsing and printing share the same names. A parsed point may leave indices open as
 * ANY_INDEX. StepMatches treats those as wildcards in its first argument only, so pattern and
 * actual place can't be swapped.
 */
#include "tools/virtual-phone/step_point.h"

#include <cstdlib>
#include <vector>

namespace {

struct StepName {
  Step step;
  const char* name;
  int indices;  // how many of partition and block the step accepts
};

constexpr StepName STEP_NAMES[] = {
    {Step::READY, "rdy", 0},
    {Step::DEVICE_ID, "did", 0},
    {Step::DEVICE_ID_STATUS, "did-status", 0},
    {Step::CONFIG_DONE, "cfn", 0},
    {Step::CONFIG_DONE_STATUS, "cfn-status", 0},
    {Step::NEXT, "nxt", 2},
    {Step::BLOCK_DONE, "ebk", 2},
    {Step::BLOCK_DONE_STATUS, "ebk-status", 2},
    {Step::PARTITION_DONE, "pfm", 1},
    {Step::END, "eof", 0},
    {Step::END_STATUS, "eof-status", 0},
};

const StepName* FindStep(Step step) {
  for (const StepName& s : STEP_NAMES) {
    if (s.step == step) return &s;
  }
  return nullptr;
}

// Six digits at most keep the value at 999999 or below, well within int32_t. The digit check also
// refuses the signs and blanks that strtol would accept, so nobody can type ANY_INDEX as "-1".
bool ParseIndex(const std::string& text, int32_t& value) {
  if (text.empty() || text.size() > 6) return false;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
  }
  value = static_cast<int32_t>(std::strtol(text.c_str(), nullptr, 10));
  return true;
}

}  // namespace

bool ParseStepPoint(const std::string& text, StepPoint& point, std::string& error) {
  std::vector<std::string> parts;
  size_t start = 0;
  // Splits at each colon and keeps empty pieces: "nxt:2:0" gives three parts, while "nxt:" gives
  // "nxt" and "", which ParseIndex refuses. Even empty text yields one part, so parts[0] below is
  // valid.
  for (;;) {
    size_t colon = text.find(':', start);
    parts.push_back(text.substr(start, colon == std::string::npos ? colon : colon - start));
    if (colon == std::string::npos) break;
    start = colon + 1;
  }
  int count = static_cast<int>(parts.size());
  const StepName* found = nullptr;
  for (const StepName& s : STEP_NAMES) {
    if (parts[0] == s.name) found = &s;
  }
  if (found == nullptr) {
    error = "unknown step \"" + parts[0] +
            "\" (rdy, did, did-status, cfn, cfn-status, nxt, ebk, ebk-status, pfm, eof, "
            "eof-status)";
    return false;
  }
  // This limit also keeps targets[i - 1] below within its two entries, since no step in the table
  // takes more than 2 indices.
  if (count - 1 > found->indices) {
    error = "step \"" + parts[0] + "\" takes " +
            (found->indices == 0   ? std::string("no index")
             : found->indices == 1 ? std::string("at most a partition index")
                                   : std::string("at most a partition and a block index"));
    return false;
  }
  // From here on point is overwritten, even if an index then turns out bad, so its content counts
  // only when the result is true.
  point = {found->step, ANY_INDEX, ANY_INDEX};
  int32_t* targets[2] = {&point.partition, &point.block};
  for (int i = 1; i < count; ++i) {
    if (!ParseIndex(parts[i], *targets[i - 1])) {
      error = "bad index \"" + parts[i] + "\" in step \"" + text + "\"";
      return false;
    }
  }
  // Partition 15 passes and 16 fails; a block index is limited only by ParseIndex's six digits.
  if (point.partition != ANY_INDEX && point.partition > 15) {
    error = "partition index in \"" + text + "\" is beyond the 16 table entries";
    return false;
  }
  return true;
}

std::string StepPointText(const StepPoint& point) {
  const StepName* s = FindStep(point.step);
  std::string text = s != nullptr ? s->name : "?";
  if (point.partition != ANY_INDEX) text += ':' + std::to_string(point.partition);
  if (point.block != ANY_INDEX) text += ':' + std::to_string(point.block);
  return text;
}

bool StepMatches(const StepPoint& pattern, const StepPoint& here) {
  return pattern.step == here.step &&
         (pattern.partition == ANY_INDEX || pattern.partition == here.partition) &&
         (pattern.block == ANY_INDEX || pattern.block == here.block);
}

Step StatusStepOf(Step markerStep) {
  switch (markerStep) {
    case Step::DEVICE_ID:
      return Step::DEVICE_ID_STATUS;
    case Step::CONFIG_DONE:
      return Step::CONFIG_DONE_STATUS;
    case Step::BLOCK_DONE:
      return Step::BLOCK_DONE_STATUS;
    case Step::END:
      return Step::END_STATUS;
    default:
      return markerStep;
  }
}

bool IsStatusStep(Step step) {
  return step == Step::DEVICE_ID_STATUS || step == Step::CONFIG_DONE_STATUS ||
         step == Step::BLOCK_DONE_STATUS || step == Step::END_STATUS;
}

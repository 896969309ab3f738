#include "effects/messages.h"

#include "rules/names.h"

namespace effects {

std::string starts_from_zero_text(std::string_view voice_file) {
  return std::string(voice_file) + " starts from 0, not from the zero line " + std::to_string(rules::zero_line) +
         "; open it with \"" + std::to_string(rules::zero_line) + " 1\"";
}

std::string loud_amplitudes_text(std::string_view voice_file, const rules::LoudAmplitudes& loud, std::int64_t line,
                                 int voice_count) {
  const std::string range = std::to_string(rules::lowest_sample) + " to " + std::to_string(rules::highest_sample);
  std::string text = std::string(voice_file) + ":" + std::to_string(line) + ": amplitude " +
                     std::to_string(loud.first) + " is beyond " + range;
  if (loud.count == 2) text += ", as is 1 more amplitude after it";
  if (loud.count > 2) text += ", as are " + std::to_string(loud.count - 1) + " more amplitudes after it";
  if (voice_count == 1) return text + "; keep the voice within " + range;
  // The sum stays in range when each swing stays under 32767 / N, the
  // smaller of the two sides of the zero line.
  const int swing = (rules::highest_sample - rules::zero_line) / voice_count;
  return text + "; the sum of the set's " + std::to_string(voice_count) + " voices must stay within " + range +
         ": keep each within " + std::to_string(swing) + " of the zero line " + std::to_string(rules::zero_line);
}

std::string clipping_text(const rules::CombineResult& result, std::span<const std::string> voices) {
  std::string text = rules::clipping_text(result);
  if (voices.size() < 2 || result.widest >= voices.size()) return text;
  std::int64_t widest = std::int64_t{result.widest_value} - rules::zero_line;
  return text + ", where " + voices[result.widest] + " swings widest, " + std::to_string(widest < 0 ? -widest : widest) +
         (widest < 0 ? " below" : " above") + " the zero line";
}

std::vector<std::string> length_texts(std::span<const std::string> voices, const rules::CombineResult& result) {
  std::vector<std::string> texts;
  if (result.lists.empty() || result.lists[0].broken) return texts;
  const std::string& first = voices[0];
  for (std::size_t k = 1; k < result.lists.size() && k < voices.size(); ++k) {
    const rules::ListSummary& list = result.lists[k];
    const std::string& voice = voices[k];
    if (list.broken) continue;
    if (list.records == 0 && result.samples > 0) {
      texts.push_back(voice + " has no samples, " + first + " has " + rules::length_text(result.samples) +
                      "; it stands at the zero line " + std::to_string(rules::zero_line) + " throughout");
    } else if (list.records < result.samples) {
      texts.push_back(voice + " ends " + rules::length_text(result.samples - list.records) + " before " + first +
                      "; its last sample, " + std::to_string(list.last_value) + ", is held");
    } else if (list.surplus > 0) {
      texts.push_back(voice + " goes on " + rules::length_text(list.surplus) + " after " + first +
                      " ends; they are left out");
    }
  }
  return texts;
}

}  // namespace effects

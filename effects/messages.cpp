#include "effects/messages.h"

#include <cmath>
#include <cstdio>

#include "rules/samples.h"

namespace effects {

std::string samples_text(std::int64_t count) { return std::to_string(count) + (count == 1 ? " sample" : " samples"); }

std::string time_text(std::int64_t count) {
  char time[32];
  if (count >= 441) {
    std::snprintf(time, sizeof time, "%.2f s", static_cast<double>(count) / 44100.0);
  } else {
    std::snprintf(time, sizeof time, "%.2g ms", static_cast<double>(count) * 1000.0 / 44100.0);
  }
  return time;
}

std::string length_text(std::int64_t count) { return samples_text(count) + " (" + time_text(count) + ")"; }

std::string clipping_text(const rules::CombineResult& result, std::span<const std::string> voices) {
  std::int64_t swing = result.loudest - rules::zero_line;
  // Full scale is 32767 above the zero line and 32768 below it.
  double full_scale = swing < 0 ? 32768.0 : 32767.0;
  double over = 20 * std::log10(static_cast<double>(swing < 0 ? -swing : swing) / full_scale);
  char decibels[32];
  std::snprintf(decibels, sizeof decibels, "%.1f", over);
  std::string text = samples_text(result.clipped) + " clipped; the loudest sum is " + std::to_string(swing) + ", " +
                     decibels + " dB over full scale, at " + time_text(result.loudest_step) + " (sample " +
                     std::to_string(result.loudest_step + 1) + ")";
  if (voices.size() < 2 || result.widest >= voices.size()) return text;
  std::int64_t widest = std::int64_t{result.widest_value} - rules::zero_line;
  return text + ", where " + voices[result.widest] + " swings widest, " +
         std::to_string(widest < 0 ? -widest : widest) + (widest < 0 ? " below" : " above") + " the zero line";
}

std::string no_samples_text(std::string_view voice, std::string_view first, std::int64_t samples) {
  return std::string(voice) + " has no samples, " + std::string(first) + " has " + length_text(samples) +
         "; it stands at the zero line " + std::to_string(rules::zero_line) + " throughout";
}

std::string ends_early_text(std::string_view voice, std::string_view first, std::int64_t short_by,
                            std::int32_t last_value) {
  return std::string(voice) + " ends " + length_text(short_by) + " before " + std::string(first) +
         "; its last sample, " + std::to_string(last_value) + ", is held";
}

std::string goes_on_text(std::string_view voice, std::string_view first, std::int64_t surplus) {
  return std::string(voice) + " goes on " + length_text(surplus) + " after " + std::string(first) +
         " ends; they are left out";
}

std::vector<std::string> length_texts(std::span<const std::string> voices, const rules::CombineResult& result) {
  std::vector<std::string> texts;
  if (result.lists.empty() || result.lists[0].broken) return texts;
  for (std::size_t k = 1; k < result.lists.size() && k < voices.size(); ++k) {
    const rules::ListSummary& list = result.lists[k];
    if (list.broken) continue;
    if (list.records == 0 && result.samples > 0) {
      texts.push_back(no_samples_text(voices[k], voices[0], result.samples));
    } else if (list.records < result.samples) {
      texts.push_back(ends_early_text(voices[k], voices[0], result.samples - list.records, list.last_value));
    } else if (list.surplus > 0) {
      texts.push_back(goes_on_text(voices[k], voices[0], list.surplus));
    }
  }
  return texts;
}

std::string no_wav_header_text(std::string_view start_name, std::string_view driver) {
  return std::string(start_name) + " does not start with a WAV header; run " + std::string(driver) +
         " to make the piece";
}

std::string counted_otherwise_text(std::int64_t claimed, std::string_view voice_1, std::int64_t samples) {
  return std::string(rules::header_summary.view()) + " counted " + std::to_string(claimed) + " samples of " +
         std::string(voice_1) + ", the lists held " + std::to_string(samples);
}

std::string already_holds_text(std::string_view start_name, std::int64_t held, std::int64_t claimed,
                               std::int64_t samples) {
  return std::string(start_name) + " already holds " + samples_text(held) + " of the " + std::to_string(claimed) +
         " its header claims; the lists held " + std::to_string(samples) + " more";
}

std::string piece_not_made_text() {
  return std::string(rules::output_file.view()) + " is left as it was; the voice files and sample lists are kept";
}

std::string combiner_out_of_memory_text() {
  return "out of memory; " + std::string(rules::output_file.view()) +
         " is left as it was, and the voice files and sample lists are kept";
}

std::string loud_amplitudes_text(std::string_view voice_file, const rules::LoudAmplitudes& loud, std::int64_t line,
                                 int voice_count, std::string_view whose) {
  const std::string range = std::to_string(rules::lowest_sample) + " to " + std::to_string(rules::highest_sample);
  std::string text = std::string(voice_file) + ":" + std::to_string(line) + ": amplitude " +
                     std::to_string(loud.first) + " is beyond " + range;
  if (loud.count == 2) text += ", as is 1 more amplitude after it";
  if (loud.count > 2) text += ", as are " + std::to_string(loud.count - 1) + " more amplitudes after it";
  if (voice_count == 1) return text + "; keep the voice within " + range;
  // The sum stays in range when each swing stays under 32767 / N, the
  // smaller of the two sides of the zero line.
  const int swing = (rules::highest_sample - rules::zero_line) / voice_count;
  return text + "; the sum of " + std::string(whose) + " " + std::to_string(voice_count) + " voices must stay within " +
         range + ": keep each within " + std::to_string(swing) + " of the zero line " +
         std::to_string(rules::zero_line);
}

std::string starts_from_zero_text(std::string_view voice_file) {
  return std::string(voice_file) + " starts from 0, not from the zero line " + std::to_string(rules::zero_line) +
         "; open it with \"" + std::to_string(rules::zero_line) + " 1\"";
}

std::string too_many_samples_text(std::string_view voice_file) {
  return std::string(voice_file) + " holds more than " + std::to_string(rules::most_samples) +
         " samples, the most a WAV file holds; the samples after them are left out";
}

namespace {

// The files a generator wrote in place of its own, and what to do.
std::string written_instead(const std::vector<std::string>& others) {
  std::string names;
  for (std::size_t i = 0; i < others.size(); ++i) names += (i > 0 ? ", " : "") + others[i];
  return names + ": a generator writes the voice file of its own name (is it a copy of another voice's?)";
}

}  // namespace

std::string wrote_no_voice_file_text(std::string_view generator, std::string_view file,
                                     const std::vector<std::string>& others) {
  std::string text = std::string(generator) + " wrote no " + std::string(file);
  if (others.empty()) return text;
  return text + ", but " + written_instead(others);
}

std::string earlier_voice_file_text(std::string_view generator, std::string_view file, std::string_view when,
                                    const std::vector<std::string>& others) {
  std::string text = std::string(generator) + " wrote no " + std::string(file) + "; the one there, from " +
                     std::string(when) + ", is an earlier run's and is not used";
  if (others.empty()) return text;
  return text + "; it wrote " + written_instead(others);
}

std::string empty_piece_text(std::string_view voice_1) {
  return std::string(voice_1) + " has no samples; the piece will be empty";
}

std::string too_long_for_wav_text(std::int64_t samples) {
  return "voice 1 has " + std::to_string(samples) +
         " samples, more than a WAV file holds; its sizes are cut to the largest that fit";
}

}  // namespace effects

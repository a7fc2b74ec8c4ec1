#include "app/text_wrap.hpp"

#include <algorithm>
#include <cctype>

#include "app/outside_text.hpp"

namespace tarnvik {

namespace {

bool digit(char c) {
  return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

// "12", "+0.00", "-2.5", "±25": a number, perhaps signed.
bool number(std::string_view word) {
  if (word.starts_with("\u00b1")) word.remove_prefix(2);
  if (!word.empty() && (word.front() == '+' || word.front() == '-')) word.remove_prefix(1);
  return !word.empty() && digit(word.front()) && digit(word.back());
}

// A blank between these two words may not become a line break: a number and its unit
// ("0.00 kHz"), or a degree value and the hemisphere letter after it ("25.0° E").
bool glued(std::string_view before, std::string_view after) {
  if (after.empty() || !std::isalpha(static_cast<unsigned char>(after.front()))) return false;
  if (number(before)) return true;
  return before.ends_with("\u00b0") && number(before.substr(0, before.size() - 2)) &&
         after.size() == 1;
}

// One line of text without line feeds.
void wrap_paragraph(std::string_view text, float width, const TextWidth& measure,
                    std::vector<std::string>& lines) {
  // The parts that may not be broken, each with the blanks that came before it.
  struct Part {
    std::string_view blanks;
    std::string_view text;
  };
  std::vector<Part> parts;
  std::string_view last_word;
  for (std::size_t i = 0; i < text.size();) {
    const std::size_t word = text.find_first_not_of(' ', i);
    if (word == std::string_view::npos) break;
    const std::size_t end = std::min(text.find(' ', word), text.size());
    const std::string_view blanks = text.substr(i, word - i);
    const std::string_view current = text.substr(word, end - word);
    if (!parts.empty() && glued(last_word, current)) {
      // Extend the previous part over the blanks and this word.
      Part& p = parts.back();
      p.text = std::string_view(
          p.text.data(), static_cast<std::size_t>(current.data() + current.size() - p.text.data()));
    } else {
      parts.push_back({blanks, current});
    }
    last_word = current;
    i = end;
  }
  if (parts.empty()) {
    lines.emplace_back();
    return;
  }
  std::string line;
  for (const Part& p : parts) {
    if (line.empty()) {
      line = p.text;
      continue;
    }
    std::string longer = line;
    longer.append(p.blanks).append(p.text);
    if (measure(longer) <= width) {
      line = std::move(longer);
    } else {
      lines.push_back(std::move(line));
      line = p.text;
    }
  }
  lines.push_back(std::move(line));
}

}  // namespace

std::vector<std::string> wrap_lines(std::string_view text, float width, const TextWidth& measure) {
  std::vector<std::string> lines;
  for (std::size_t start = 0;;) {
    const std::size_t feed = text.find('\n', start);
    wrap_paragraph(text.substr(start, feed == std::string_view::npos ? feed : feed - start), width,
                   measure, lines);
    if (feed == std::string_view::npos) break;
    start = feed + 1;
  }
  return lines;
}

namespace {

constexpr std::string_view ELLIPSIS = "\u2026";

// The bytes of the first character of `text` (at least one).
std::size_t first_char_size(std::string_view text) {
  std::size_t n = 1;
  while (n < text.size() && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) ++n;
  return n;
}

// The bytes of the longest run of whole characters at the start of `text` no wider than
// `width`; at least its first character, so that every line takes something.
std::size_t fitting_prefix(std::string_view text, float width, const TextWidth& measure) {
  std::vector<std::size_t> ends;  // the byte after each character
  for (std::size_t at = 0; at < text.size(); at += first_char_size(text.substr(at)))
    ends.push_back(at + first_char_size(text.substr(at)));
  std::size_t low = 0;  // ends[low] fits, or is the first character
  std::size_t high = ends.size();
  while (high - low > 1) {
    const std::size_t mid = (low + high) / 2;
    if (measure(text.substr(0, ends[mid])) <= width) {
      low = mid;
    } else {
      high = mid;
    }
  }
  return ends.empty() ? 0 : ends[low];
}

}  // namespace

std::vector<std::string> wrap_lines_cut(std::string_view text, float width,
                                        const TextWidth& measure, std::size_t max_lines) {
  max_lines = std::max<std::size_t>(max_lines, 1);
  std::vector<std::string> out;
  for (const std::string& line : wrap_lines(text, width, measure)) {
    std::string_view rest = line;
    while (out.size() <= max_lines && rest.size() > 1 && measure(rest) > width) {
      const std::size_t fit = fitting_prefix(rest, width, measure);
      if (fit >= rest.size()) break;
      out.emplace_back(rest.substr(0, fit));
      rest.remove_prefix(fit);
    }
    out.emplace_back(rest);
    if (out.size() > max_lines) break;
  }
  if (out.size() <= max_lines) return out;
  out.resize(max_lines);
  std::string& last = out.back();
  // Whole characters come off the end until the ellipsis fits behind what is left.
  while (!last.empty() && measure(std::string(last).append(ELLIPSIS)) > width) {
    std::size_t start = last.size() - 1;
    while (start > 0 && (static_cast<unsigned char>(last[start]) & 0xC0) == 0x80) --start;
    last.resize(start);
  }
  while (!last.empty() && last.back() == ' ') last.pop_back();
  last += ELLIPSIS;
  return out;
}

namespace {

std::string wrapped(std::string_view text, float width, std::size_t max_lines) {
  const TextWidth measure = [](std::string_view run) {
    return ImGui::CalcTextSize(run.data(), run.data() + run.size()).x;
  };
  const std::string drawn = drawn_text(text);
  const auto lines = max_lines == 0 ? wrap_lines(drawn, width, measure)
                                    : wrap_lines_cut(drawn, width, measure, max_lines);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out += '\n';
    out += lines[i];
  }
  return out;
}

}  // namespace

void wrapped_text(std::string_view text, float width, std::size_t max_lines) {
  const std::string lines = wrapped(text, width, max_lines);
  ImGui::TextUnformatted(lines.data(), lines.data() + lines.size());
}

ImVec2 wrapped_text_size(std::string_view text, float width) {
  const std::string lines = wrapped(text, width, 0);
  return ImGui::CalcTextSize(lines.data(), lines.data() + lines.size());
}

}  // namespace tarnvik

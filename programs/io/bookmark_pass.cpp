#include "io/bookmark_pass.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "bookmarks/stretch.h"
#include "format/layout.h"
#include "io/console.h"
#include "io/failures.h"
#include "io/workers.h"

namespace quillon {

namespace {

// A stretch: about this much text, to the end of a line. Large enough
// that a wake-up is rare beside its work, small enough that the stretches
// in flight keep memory flat.
constexpr std::size_t kStretch = 1 << 20;
// Raw text read at a time.
constexpr std::size_t kRead = 1 << 20;
constexpr unsigned kMostHelpers = 7;
constexpr std::size_t kStretchesPerHelper = 2;

struct Stretch {
  std::vector<std::uint8_t> text;     // before the clean-up
  std::vector<std::uint8_t> cleaned;  // as stored
  bool continues = false;             // its first byte goes on a line of the stretch before
  LineDigest digest;
  LinePattern::Stretch matches;
};

class BookmarkRun {
 public:
  BookmarkRun(InputFile& raw, const char* textPath, const TextOptions& transform, bool binary,
              BookmarkMaker& maker, std::size_t room)
      : raw_(raw),
        textPath_(textPath),
        transform_(transform),
        binary_(binary),
        maker_(maker),
        room_(room),
        transformed_(transform.utf8 || transform.unwrap) {
    if (transformed_) text_ = std::make_unique<TextTransform>(transform);
  }

  bool makeSlots(std::size_t count) {
    slots_ = std::make_unique<Stretch[]>(count);
    return true;
  }

  // Reads on until a stretch ends at a line end (or the text does).
  ExitStatus load(std::size_t slot, bool& ended) {
    Stretch& s = slots_[slot];
    // The slot keeps its blocks from one stretch to the next: a block of
    // this size, made anew each time, would be new pages each time.
    s.text.assign(pending_.begin(), pending_.end());
    s.continues = continues_;
    while (!rawEnded_ && s.text.size() < kStretch) {
      // Read straight into the stretch where no transform comes between.
      // No more than the input holds (and a byte to find its end): a small
      // text touches no more memory than it needs.
      const std::size_t want = static_cast<std::size_t>(
          std::min<std::uint64_t>(kRead, raw_.size() - std::min(raw_.size(), read_) + 1));
      std::uint8_t* into = nullptr;
      const std::size_t before = s.text.size();
      if (text_) {
        piece_.resize(want);
        into = piece_.data();
      } else {
        s.text.resize(before + want);
        into = s.text.data() + before;
      }
      std::size_t got = 0;
      if (!raw_.read(into, want, got)) return readFailed(textPath_, raw_.error());
      read_ += got;
      if (!text_) s.text.resize(before + got);
      if (got == 0) {
        rawEnded_ = true;
        if (text_) text_->finish(s.text);
        break;
      }
      maker_.given(into, got);
      if (text_) text_->feed(into, got, s.text);
    }
    if (s.text.empty() && rawEnded_) {
      ended = true;
      return ExitStatus::success;
    }
    // The stretch ends after its last LF; a line longer than a stretch is
    // cut (not after a CR, which may pair with an LF after it).
    std::size_t cut = s.text.size();
    if (!rawEnded_) {
      std::size_t lf = cut;
      while (lf > 0 && s.text[lf - 1] != '\n') --lf;
      if (lf > 0) {
        cut = lf;
      } else if (cut > 0 && s.text[cut - 1] == '\r') {
        --cut;
      }
    }
    // A line cut by the stretch's end goes on in the next one.
    continues_ = !rawEnded_ && cut > 0 && s.text[cut - 1] != '\n';
    pending_.assign(s.text.begin() + static_cast<std::ptrdiff_t>(cut), s.text.end());
    s.text.resize(cut);
    return ExitStatus::success;
  }

  void transform(std::size_t slot) {
    Stretch& s = slots_[slot];
    markStretch(s.text.data(), s.text.size(), s.continues, binary_, transform_, words_, maker_,
                room_, s.cleaned, s.digest, s.matches);
  }

  ExitStatus store(std::size_t slot) {
    Stretch& s = slots_[slot];
    const std::uint32_t base = stored_;
    if (ChapterFinder* finder = maker_.finder()) {
      for (DigestLine& line : s.digest.lines) {
        line.start += base;
        line.heading.offset += base;
      }
      finder->take(s.digest);
    }
    if (maker_.pattern() && failure_.empty()) {
      if (!s.matches.failure.empty()) {
        failure_ = LinePattern::gaveUp(lines_ + s.matches.failureLine, s.matches.failure);
      }
      for (Bookmark& mark : s.matches.marks) mark.offset += base;
      const std::size_t take = std::min(room_ - std::min(room_, found_), s.matches.marks.size());
      s.matches.marks.resize(take);
      found_ += take;
      leftOut_ += s.matches.matched - take;
      maker_.add(std::move(s.matches.marks), s.matches.matched - take);
      lines_ += s.matches.lines - (s.cleaned.size() > 0 && s.cleaned.back() == '\n' ? 0 : 1);
    }
    stored_ += static_cast<std::uint32_t>(s.cleaned.size());
    return ExitStatus::success;
  }

  std::uint32_t storedLength() const { return stored_; }
  const std::string& failure() const { return failure_; }

 private:
  InputFile& raw_;
  const char* textPath_;
  const TextOptions& transform_;
  bool binary_;
  BookmarkMaker& maker_;
  std::size_t room_;
  bool transformed_;
  std::unique_ptr<TextTransform> text_;
  ChapterWords words_;
  std::unique_ptr<Stretch[]> slots_;
  std::vector<std::uint8_t> pending_;  // read past the last stretch's end
  std::vector<std::uint8_t> piece_;    // raw text before its transform
  std::uint64_t read_ = 0;             // raw bytes read
  bool continues_ = false;
  bool rawEnded_ = false;
  std::uint32_t stored_ = 0;
  std::size_t found_ = 0;
  std::size_t leftOut_ = 0;
  std::uint64_t lines_ = 0;  // lines of the stretches stored so far
  std::string failure_;
};

}  // namespace

ExitStatus findBookmarks(InputFile& raw, const char* textPath, const TextOptions& transform,
                         bool binary, BookmarkMaker& maker, std::size_t textRecords,
                         std::vector<Bookmark>& marks, std::string& messages) {
  maker.start(transform, binary);
  if (!maker.failure().empty()) {
    sayProblem("%s", maker.failure().c_str());
    return ExitStatus::usage;
  }
  if (!raw.rewind()) return readFailed(textPath, raw.error());
  const std::size_t room = bookmarkRoom(textRecords);
  BookmarkRun run(raw, textPath, transform, binary, maker, room);
  // A helper for every few stretches: a small text stays on the calling
  // thread, where starting threads would cost more than they give.
  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  const std::size_t stretches = textRecords * kTextRecordSize / kStretch;
  const unsigned helpers = static_cast<unsigned>(
      std::min<std::size_t>({kMostHelpers, cores - 1, stretches / kStretchesPerHelper}));
  const std::size_t slots = helpers == 0 ? 1 : helpers + 3;
  run.makeSlots(slots);
  WorkerPool pool(helpers);
  const ExitStatus status = runPipeline(pool, run, slots);
  if (status != ExitStatus::success) return status;
  if (!raw.rewind()) return readFailed(textPath, raw.error());
  if (!run.failure().empty()) maker.fail(run.failure());
  maker.storedLength(run.storedLength());
  if (!maker.finish(textRecords, marks, messages)) {
    sayProblem("%s", maker.failure().c_str());
    return ExitStatus::usage;
  }
  return ExitStatus::success;
}

}  // namespace quillon

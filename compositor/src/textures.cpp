/*
 * Keeps a GPU texture per source key and moves CPU frames into it by one of three routes: a direct
 * write, a staging buffer copied by the GPU, or a worker that fills one of two shared textures.
 * Calls to upload check the frame and start or queue that work; submit then flushes it or
 * exchanges results with the worker. Each new picture gets a generation number and, where known,
 * its changed rectangles, so a reader can ask what differs from a picture it drew before. A frame
 * that is lost makes the next one count as wholly changed.
 */
#include "brelvano/compositor/textures.hpp"

#include <algorithm>
#include <cstring>

#include "brelvano/compositor/log.hpp"
#include "frame_copy.hpp"
#include "upload_worker.hpp"
#include "brelvano/core/try.hpp"

namespace brelvano::compositor {

// Rounds the row up to a multiple of 256 bytes: 100 pixels are 400 bytes and get 512, while 64
// pixels are exactly 256 and stay. The arithmetic is in 64 bits so that the product does not wrap
// before the rounding.
std::uint32_t staging_row_pitch(std::uint32_t width) {
  const std::uint64_t bytes = std::uint64_t{width} * 4;
  return static_cast<std::uint32_t>((bytes + 255) / 256 * 256);
}

// The pixels must reach the end of the last row, which is not checked here. Alpha is the top byte
// of a pixel loaded as a little-endian word; padding past row_bytes is not looked at.
bool frame_is_opaque(const FrameView& frame) {
  // Pixels ANDed together keep alpha 0xFF only when every alpha byte is. Sixteen bytes at a
  // time (SSE2 on every x86-64), as the optimiser does not vectorise this at -O2 by itself;
  // a translucent row ends the scan.
  using Lanes = std::uint32_t __attribute__((vector_size(16)));
  const std::size_t row_bytes = std::size_t{frame.width} * 4;
  for (std::uint32_t y = 0; y < frame.height; ++y) {
    const std::uint8_t* row = frame.pixels.data() + std::size_t{y} * frame.stride;
    Lanes a = {~0u, ~0u, ~0u, ~0u};
    Lanes b = a;
    std::size_t x = 0;
    // A row of 10 pixels has 40 bytes: one step takes 32 and the loop below takes the last two
    // pixels singly. Loading by memcpy allows rows that are not aligned to 16 bytes.
    for (; x + 32 <= row_bytes; x += 32) {
      Lanes p;
      Lanes q;
      std::memcpy(&p, row + x, 16);
      std::memcpy(&q, row + x + 16, 16);
      a &= p;
      b &= q;
    }
    a &= b;
    std::uint32_t all = a[0] & a[1] & a[2] & a[3];
    for (; x < row_bytes; x += 4) {
      std::uint32_t px;
      std::memcpy(&px, row + x, 4);
      all &= px;
    }
    // One pixel with alpha 0xFE is enough to fail, since AND cannot set a cleared bit again.
    if ((all >> 24) != 0xFFu) return false;
  }
  return true;
}

// Walks the changes from the newest back to since and gathers their rectangles, which may overlap.
// An empty list means that nothing changed; null means that the difference is unknown. With
// changes 5 to 7 and 7 to 9, asking since 5 joins both, while since 6 matches no step and gives
// null.
TexelDamage texture_damage_since(const SourceTexture& entry, std::uint64_t since) {
  std::vector<TexelRect> rects;
  std::uint64_t at = entry.generation;
  for (auto it = entry.changes.rbegin(); at != since; ++it) {
    if (it == entry.changes.rend() || it->to != at || !it->rects) return std::nullopt;
    rects.insert(rects.end(), it->rects->begin(), it->rects->end());
    at = it->from;
  }
  return rects;
}

// Gives the entry its next generation. Numbers come from one counter for all textures, so those of
// a single entry can have gaps, and a recreated texture does not repeat an old one. Null rects are
// stored as null, meaning unknown.
void SourceTextures::note_change(SourceTexture& entry, const TexelDamage& rects) {
  SourceTexture::Change change;
  change.from = entry.generation;
  change.to = entry.generation = ++generations_;
  if (rects) {
    // Only what lies on the texture.
    change.rects.emplace();
    for (const TexelRect& r : *rects) {
      const std::uint32_t x0 = std::min(r.x, entry.width);
      const std::uint32_t y0 = std::min(r.y, entry.height);
      // Summed in 64 bits, so that a huge width cannot wrap to a small one. On a texture 100 wide,
      // x = 90 with width 50 is cut to 10; a rectangle wholly outside comes out empty and is
      // dropped.
      const std::uint32_t x1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.x} + r.width, entry.width));
      const std::uint32_t y1 = static_cast<std::uint32_t>(std::min<std::uint64_t>(std::uint64_t{r.y} + r.height, entry.height));
      if (x1 > x0 && y1 > y0) change.rects->push_back({x0, y0, x1 - x0, y1 - y0});
    }
  }
  // Dropping the oldest step bounds the list; a reader further behind than that gets null from
  // texture_damage_since.
  if (entry.changes.size() >= SourceTexture::kKeptChanges) entry.changes.erase(entry.changes.begin());
  entry.changes.push_back(std::move(change));
}

SourceTextures::SourceTextures(gpu::GpuApi& api)
    : api_(api), direct_(api.prefers_direct_upload()) {}

SourceTextures::~SourceTextures() {
  // Still talks to the worker, so it runs before the worker is destroyed.
  clear();
  worker_.reset();
  api_.destroy_fence(std::exchange(last_fence_, nullptr));
}

// With a shared pair, entry.texture is just another name for one of the two, so it is zeroed
// rather than destroyed twice. Handles are reset as they are freed, which lets
// publish_worker_copies fill the same entry again.
void SourceTextures::release(SourceTexture& entry) {
  if (entry.shared[0] != 0 || entry.shared[1] != 0) {
    for (gpu::Texture& t : entry.shared) api_.destroy_texture(std::exchange(t, 0));
    entry.texture = 0;
  }
  for (const auto& chunk : entry.staging) api_.destroy_buffer(chunk.buffer);
  entry.staging.clear();
  api_.destroy_texture(entry.texture);
  entry.texture = 0;
}

void SourceTextures::clear() {
  if (worker_) {
    // Results are taken in before anything is freed, so that a finished copy does not bring back
    // an entry cleared here.
    publish_worker_copies();
    pending_.clear();
    for (auto& [key, entry] : entries_) worker_->drop(key);
  }
  for (auto& [key, entry] : entries_) release(entry);
  entries_.clear();
}

Result<> SourceTextures::start_upload_worker(std::shared_ptr<const GpuContext> gpu) {
  if (worker_) return {};
  auto worker = BRELVANO_TRY(FrameUploadWorker::start(std::move(gpu), api_));
  // Textures written here so far belong to this thread's context: start over with the
  // worker's, which the next frames of every source bring.
  clear();
  // Set after clear, which would otherwise ask the new worker to drop textures it did not make.
  worker_ = std::move(worker);
  return {};
}

// Keeps just the newest fence, as it also covers the draws before it. The next dispatch hands it
// to the worker.
void SourceTextures::frame_drawn() {
  if (!worker_) return;
  api_.destroy_fence(std::exchange(last_fence_, nullptr));
  last_fence_ = api_.insert_fence();
}

// The order matters: earlier results are taken in, the queued frames are handed over, and then
// their own results are taken in.
void SourceTextures::drain() {
  if (!worker_) return;
  publish_worker_copies();
  dispatch_worker_copies();
  publish_worker_copies();
}

// Queues a frame, at most one per key. It relies on the checks in upload: a height of zero would
// wrap in the size computed below.
Result<> SourceTextures::record_for_worker(const SourceKey& key, const FrameView& frame) {
  FrameView view = frame;
  if (take_lost(key)) view.damage.reset();
  if (!view.owner) {
    // Nothing keeps the bytes alive past this call: the worker copies a copy.
    const std::size_t bytes =
        (std::size_t{frame.height} - 1) * frame.stride + std::size_t{frame.width} * 4;
    auto copy = std::make_shared<std::vector<std::uint8_t>>(frame.pixels.begin(),
                                                            frame.pixels.begin() +
                                                                static_cast<std::ptrdiff_t>(bytes));
    view.pixels = {copy->data(), copy->size()};
    view.owner = std::move(copy);
  }
  ++uploads_staged_;
  for (Pending& p : pending_) {
    if (p.key == key) {
      // The frame replaced is never copied: its change joins this one's.
      if (view.damage && p.frame.damage) {
        // The new damage is told against the replaced frame, and that frame's against the one
        // before it, so only both together cover the whole step. If either is unknown, so is the
        // result.
        view.damage->insert(view.damage->end(), p.frame.damage->begin(), p.frame.damage->end());
      } else {
        view.damage.reset();
      }
      p.frame = std::move(view);
      return {};
    }
  }
  pending_.push_back({key, std::move(view)});
  return {};
}

void SourceTextures::report_share_failure() {
  // Once: the source keeps its last frame, and the next one tries again.
  if (!share_failed_) {
    share_failed_ = true;
    log_target(kLogCanvas)->error("canvas: a window's frame texture could not be shared");
  }
}

// Takes the worker's results into entries_. A result with images brings a new texture pair for its
// key; one without them means that a texture of the present pair was refilled. It must run before
// dispatch_worker_copies, which picks its target by front.
void SourceTextures::publish_worker_copies() {
  for (const FrameUploadWorker::Done& done : worker_->wait()) {
    auto it = entries_.find(done.key);
    if (!done.ok) {
      report_share_failure();
      // The texture still shows an older picture, so the next frame's damage alone does not
      // describe the step from it.
      lose_change(done.key);
      continue;
    }
    if (done.images[0] != nullptr) {
      if (it == entries_.end()) {
        it = entries_.emplace(done.key, SourceTexture{}).first;
      } else {
        release(it->second);
      }
      SourceTexture& entry = it->second;
      for (std::size_t i = 0; i < 2; ++i) {
        entry.shared[i] = api_.import_texture(done.images[i], gpu::Format::SourceBgra8Srgb,
                                              done.width, done.height, "source-frame");
      }
      // One half is not enough, as the two take turns. The entry goes and the worker is told to
      // drop the key as well, so both sides agree on which textures exist.
      if (entry.shared[0] == 0 || entry.shared[1] == 0) {
        report_share_failure();
        release(entry);
        entries_.erase(it);
        worker_->drop(done.key);
        continue;
      }
      entry.width = done.width;
      entry.height = done.height;
    } else if (it == entries_.end()) {
      // A refill for a key that is no longer held has nothing to update.
      continue;
    }
    SourceTexture& entry = it->second;
    // The texture just filled becomes the one to draw, which leaves the other as the target of the
    // next copy.
    entry.front = done.index & 1;
    entry.texture = entry.shared[entry.front];
    entry.opaque = done.opaque;
    // A new pair shows a picture that nothing drawn before compares with.
    note_change(entry, done.images[0] != nullptr ? TexelDamage{} : done.damage);
  }
}

void SourceTextures::dispatch_worker_copies() {
  if (pending_.empty()) return;
  for (Pending& p : pending_) {
    auto it = entries_.find(p.key);
    std::uint8_t index = 0;
    if (it != entries_.end() && it->second.width == p.frame.width &&
        it->second.height == p.frame.height) {
      // The copy goes to the texture not on show: with front 1 it is 0. A new key or a changed
      // size has no matching pair yet and starts at 0.
      index = static_cast<std::uint8_t>(1 - it->second.front);
    }
    worker_->add(p.key, index, std::move(p.frame));
  }
  pending_.clear();
  // The textures written now were drawn at the latest by the last frame.
  worker_->dispatch(std::exchange(last_fence_, nullptr));
}

// The pointer refers into entries_, so it must not be used after a call that removes or recreates
// the entry.
const SourceTexture* SourceTextures::lookup(const SourceKey& key) const {
  auto it = entries_.find(key);
  return it == entries_.end() ? nullptr : &it->second;
}

// Marks without freeing, as the source may still be drawn. A later upload for it takes the mark
// off; prune deals with those that remain.
void SourceTextures::mark_stale(std::uint32_t source_id) {
  if (std::find(stale_.begin(), stale_.end(), source_id) == stale_.end()) {
    stale_.push_back(source_id);
  }
}

// A buffer in Mapping has been fenced by submit; once the GPU has finished with it, it may be
// filled again.
void SourceTextures::poll() {
  for (auto& [key, entry] : entries_) {
    for (auto& chunk : entry.staging) {
      if (chunk.state == StagingChunk::State::Mapping && api_.staging_ready(chunk.buffer)) {
        chunk.state = StagingChunk::State::Ready;
      }
    }
  }
}

// Writes the frame and returns whether all of it is opaque. The repack buffer belongs to the
// caller, so its memory can be reused from frame to frame.
bool write_frame(gpu::GpuApi& api, gpu::Texture texture, const FrameView& frame,
                 std::vector<std::uint8_t>& repack) {
  const std::uint8_t* data = frame.pixels.data();
  std::uint32_t row_length = frame.stride / 4;
  // GL counts rows in whole pixels: a stride that is not a multiple of four is repacked.
  if (frame.stride % 4 != 0) {
    // For example, a stride of 402 for 100 pixels ends in half a pixel, so the rows are packed to
    // 400 bytes.
    const std::size_t row_bytes = std::size_t{frame.width} * 4;
    repack.resize(row_bytes * frame.height);
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      std::memcpy(repack.data() + y * row_bytes, data + std::size_t{y} * frame.stride,
                  row_bytes);
    }
    data = repack.data();
    row_length = frame.width;
  }
  // In bands of rows: the opacity scan brings a band into the cache and the driver's copy
  // reads it from there, so the frame crosses memory once.
  constexpr std::uint32_t kBandRows = 64;
  bool opaque = true;
  for (std::uint32_t y = 0; y < frame.height; y += kBandRows) {
    const std::uint32_t rows = std::min(kBandRows, frame.height - y);
    // Once a band has shown translucency the scan stops, while writing goes on. A frame of 150
    // rows goes in bands of 64, 64 and 22.
    if (opaque) {
      opaque = frame_is_opaque(
          {frame.width, rows, frame.stride, frame.pixels.subspan(std::size_t{y} * frame.stride)});
    }
    // Four times row_length is the byte length of a row in data, whether the rows were repacked or
    // not, so one offset serves both.
    api.write_texture(texture, y, frame.width, rows, data + std::size_t{y} * row_length * 4,
                      row_length);
  }
  return opaque;
}

void SourceTextures::write_direct(SourceTexture& entry, const FrameView& frame, const TexelDamage& damage) {
  entry.opaque = write_frame(api_, entry.texture, frame, repack_);
  note_change(entry, damage);
}

// Notes that a frame did not reach the texture. A frame already queued loses its damage at once;
// the mark in lost_ does the same to the next one to arrive.
void SourceTextures::lose_change(const SourceKey& key) {
  for (Pending& p : pending_) {
    if (p.key == key) p.frame.damage.reset();
  }
  if (std::find(lost_.begin(), lost_.end(), key) == lost_.end()) lost_.push_back(key);
}

// Uses the mark up, so that just one frame is treated as wholly changed because of it.
bool SourceTextures::take_lost(const SourceKey& key) {
  const auto it = std::find(lost_.begin(), lost_.end(), key);
  if (it == lost_.end()) return false;
  lost_.erase(it);
  return true;
}

// Checks the frame and then picks the route: worker, direct write or staging. With a worker the
// frame is only queued, and the texture changes in a later submit or drain. Rejected and empty
// frames leave the texture as it was.
Result<> SourceTextures::upload(const SourceKey& key, const FrameView& frame) {
  std::erase(stale_, key.source_id);
  if (frame.width == 0 || frame.height == 0) {
    // The next frame's damage is told against this one, which the texture never shows.
    lose_change(key);
    return {};
  }
  // 64-bit sizes: a hostile width, height or stride must not wrap past these checks.
  const std::uint64_t row_bytes = std::uint64_t{frame.width} * 4;
  // Empty frames have returned above, so height − 1 cannot wrap.
  const std::uint64_t needed = (std::uint64_t{frame.height} - 1) * frame.stride + row_bytes;
  const std::uint32_t max_size = api_.max_texture_size();
  if (frame.stride < row_bytes || frame.pixels.size() < needed || frame.width > max_size ||
      frame.height > max_size) {
    lose_change(key);
    return std::unexpected(CompositorError::unsupported_frame_data());
  }
  if (worker_) {
    return record_for_worker(key, frame);
  }

  auto it = entries_.find(key);
  // A new texture: nothing drawn from the old one compares with its picture. Nor does
  // a frame told against one the texture never showed.
  bool fresh = take_lost(key);
  if (it == entries_.end() || it->second.width != frame.width ||
      it->second.height != frame.height) {
    fresh = true;
    if (it != entries_.end()) {
      release(it->second);
      entries_.erase(it);
    }
    SourceTexture entry;
    entry.texture =
        api_.create_texture(gpu::Format::SourceBgra8Srgb, frame.width, frame.height, "source-frame");
    entry.width = frame.width;
    entry.height = frame.height;
    entry.row_pitch = staging_row_pitch(frame.width);
    it = entries_.emplace(key, std::move(entry)).first;
  }
  SourceTexture& entry = it->second;
  const TexelDamage no_damage;
  const TexelDamage& damage = fresh ? no_damage : frame.damage;
  if (direct_) {
    writes_pending_ = true;
    write_direct(entry, frame, damage);
    return {};
  }

  auto find_ready = [&]() -> StagingChunk* {
    for (auto& chunk : entry.staging) {
      if (chunk.state == StagingChunk::State::Ready) return &chunk;
    }
    return nullptr;
  };
  StagingChunk* chunk = find_ready();
  // The GPU is asked about busy buffers here only when no further one may be created.
  if (chunk == nullptr && entry.staging.size() >= kMaxChunks) {
    poll();
    chunk = find_ready();
  }
  if (chunk == nullptr && entry.staging.size() >= kMaxChunks) {
    // The GPU is behind: write straight into the texture rather than stall.
    ++uploads_fallback_;
    writes_pending_ = true;
    write_direct(entry, frame, damage);
    return {};
  }
  if (chunk == nullptr) {
    const std::size_t bytes = std::size_t{entry.row_pitch} * frame.height;
    entry.staging.push_back({api_.create_staging(bytes, "frame-staging"), StagingChunk::State::Ready});
    // Taken after push_back, which may move the chunks already there.
    chunk = &entry.staging.back();
  }

  // What lies beneath the frame's window is left undrawn only while the frame is opaque.
  entry.opaque = frame_is_opaque(frame);
  std::string error;
  std::uint8_t* memory = api_.map_staging(chunk->buffer, error);
  if (memory == nullptr) {
    // The texture misses this frame, while the buffer stays Ready and can be tried again.
    lose_change(key);
    return std::unexpected(CompositorError::readback(error));
  }
  // With equal pitches one copy does, and needed leaves out the last row's padding, which the
  // source need not have. Otherwise each row moves to its own offset, such as 400-byte rows placed
  // 512 apart.
  if (frame.stride == entry.row_pitch) {
    std::memcpy(memory, frame.pixels.data(), needed);
  } else {
    for (std::uint32_t y = 0; y < frame.height; ++y) {
      std::memcpy(memory + std::size_t{y} * entry.row_pitch,
                  frame.pixels.data() + std::size_t{y} * frame.stride, row_bytes);
    }
  }
  api_.unmap_staging(chunk->buffer);
  // Keeps the buffer from being refilled until submit has fenced it and poll has found it ready.
  chunk->state = StagingChunk::State::InFlight;
  api_.copy_staging_to_texture(chunk->buffer, entry.texture, frame.width, frame.height,
                               entry.row_pitch / 4);
  copies_pending_ = true;
  note_change(entry, damage);
  ++uploads_staged_;
  return {};
}

void SourceTextures::submit() {
  if (worker_) {
    publish_worker_copies();
    dispatch_worker_copies();
    return;
  }
  poll();
  // Both flags are cleared before either branch, because the flush made for staged copies also
  // serves direct writes.
  const bool writes = std::exchange(writes_pending_, false);
  const bool copies = std::exchange(copies_pending_, false);
  if (copies) {
    api_.flush();
    for (auto& [key, entry] : entries_) {
      for (auto& chunk : entry.staging) {
        if (chunk.state == StagingChunk::State::InFlight) {
          api_.fence_staging(chunk.buffer);
          chunk.state = StagingChunk::State::Mapping;
        }
      }
    }
    return;
  }
  if (writes) {
    api_.flush();
  }
}

void SourceTextures::remove(const SourceKey& key) {
  if (worker_) {
    // Results are taken in first, so that a copy just finished is found and freed below. The
    // queued frame goes too, or it would bring the texture back.
    publish_worker_copies();
    std::erase_if(pending_, [&](const Pending& p) { return p.key == key; });
  }
  auto it = entries_.find(key);
  if (it == entries_.end()) return;
  if (worker_) worker_->drop(it->first);
  release(it->second);
  entries_.erase(it);
}

// Frees the textures of marked sources that are no longer drawn. A source still drawn keeps its
// mark and is looked at again on the next call.
void SourceTextures::prune(const std::function<bool(std::uint32_t)>& still_drawn) {
  if (stale_.empty()) {
    return;
  }
  if (worker_) {
    // Nothing may come back from the worker for a texture freed here.
    publish_worker_copies();
  }
  std::vector<std::uint32_t> keep;
  for (std::uint32_t id : stale_) {
    if (still_drawn(id)) {
      keep.push_back(id);
      continue;
    }
    // Several keys can share a source id, so the search goes on after a match; erase returns the
    // iterator to continue from.
    for (auto it = entries_.begin(); it != entries_.end();) {
      if (it->first.source_id == id) {
        if (worker_) worker_->drop(it->first);
        release(it->second);
        it = entries_.erase(it);
      } else {
        ++it;
      }
    }
  }
  stale_ = std::move(keep);
}

}  // namespace brelvano::compositor

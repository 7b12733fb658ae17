// What the JavaScript side needs beside the C interface: a writer that
// gathers a stream's output in a growing block (JavaScript takes it after
// each call), the heap's use for the tests' and callers' checks, and the
// kind of a refused set name, so that the package says what the program
// says. Compiled into the WebAssembly modules only.
#include <malloc.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "quillon.h"
#include "text/charset.h"

namespace {

// Where a stream's output gathers; JavaScript reads the three fields
// (12 bytes on wasm32) and releases data after each call.
struct Sink {
  unsigned char* data;
  std::size_t size;
  std::size_t capacity;
};

int gather(void* context, const void* bytes, std::size_t n) {
  auto* s = static_cast<Sink*>(context);
  if (n > s->capacity - s->size) {
    if (n > SIZE_MAX - s->size) return QUILLON_E_NO_MEMORY;
    const std::size_t need = s->size + n;
    std::size_t c = s->capacity < 65536 ? 65536 : s->capacity;
    while (c < need) c = c > SIZE_MAX / 2 ? need : 2 * c;
    void* p = std::realloc(s->data, c);
    if (!p) return QUILLON_E_NO_MEMORY;
    s->data = static_cast<unsigned char*>(p);
    s->capacity = c;
  }
  std::memcpy(s->data + s->size, bytes, n);
  s->size += n;
  return 0;
}

}  // namespace

extern "C" {

int quillon_js_decoder_push(quillon_decoder* d, const void* bytes, std::size_t n, Sink* s) {
  return quillon_decoder_push(d, bytes, n, gather, s);
}

int quillon_js_decoder_finish(quillon_decoder* d, Sink* s, quillon_report* report) {
  return quillon_decoder_finish(d, gather, s, report);
}

int quillon_js_encoder_push(quillon_encoder* e, const void* bytes, std::size_t n, Sink* s) {
  return quillon_encoder_push(e, bytes, n, gather, s);
}

int quillon_js_encoder_finish(quillon_encoder* e, Sink* s, quillon_report* report) {
  return quillon_encoder_finish(e, gather, s, report);
}

// The bytes malloc has handed out and not had back.
std::size_t quillon_js_heap_in_use(void) { return mallinfo().uordblks; }

// 0: a set the library knows; 1: a set of more than one byte per
// character; 2: a name of no set.
int quillon_js_charset_kind(const char* name) {
  const quillon::Charset* set = nullptr;
  switch (quillon::findCharset(name, set)) {
    case quillon::CharsetLookup::found:
      return 0;
    case quillon::CharsetLookup::multiByte:
      return 1;
    case quillon::CharsetLookup::unknown:
      break;
  }
  return 2;
}

}  // extern "C"

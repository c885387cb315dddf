// RFC 1485 quoting and name parsing. Lists are built from the library's
// allocator and released by the list-free functions, which also run on
// every failed parse so a bad text loses nothing and leaks nothing.
#include "vexkmrfc1485.h"

#include <cstring>
#include <memory>

#include "vexerrors.h"
#include "vexexception.h"
#include "vexkm.h"
#include "vexkmtrace.h"

namespace {
constexpr const char* kSrc = "./vexkmlib/src/vexkmrfc1485";

char* copyOf(const char* p, size_t n) {
  auto* out = static_cast<char*>(VEXKM_Malloc(n + 1));
  if (out == nullptr) return nullptr;
  std::memcpy(out, p, n);
  out[n] = '\0';
  return out;
}

// Releases working copies on every early return, through the allocator copyOf takes them from.
struct TextFree {
  void operator()(char* p) const { VEXKM_Free(p); }
};
using Text = std::unique_ptr<char, TextFree>;

// Splits text at unquoted, unescaped separators, calling piece(start, len)
// for each part; stops at the first piece that fails.
template <class Piece>
int splitAt(const char* text, char separator, Piece&& piece) {
  int start = 0;
  for (;;) {
    int at = FindNextSeparator(text, start, separator);
    // The last piece runs to the end of the text. With "CN=a,O=b" the separator is at 4, giving a
    // piece of 4 characters, then start is 5 and the rest has 3. An empty text or a trailing
    // separator still yields one empty piece, which ParseObject rejects for lack of '='.
    size_t len = at < 0 ? std::strlen(text + start) : static_cast<size_t>(at - start);
    if (piece(text + start, len) != 0) return -1;
    if (at < 0) return 0;
    start = at + 1;
  }
}
}  // namespace

bool NeedQuoteCheck(const char* value, size_t length) {
  if (value == nullptr || length == 0) return false;
  if (value[0] == ' ' || value[length - 1] == ' ') return true;
  // strcspn gives the index of the first special character, or of the terminator if there is none.
  // A special character at or after length does not count: "a,b" with length 1 compares 1 < 1 and
  // needs no quotes.
  return std::strcspn(value, ",+=\"<>#;\r\n") < strnlen(value, length);
}

void MakeRFC1485String(const char* value, size_t length, char** result) {
  VEXKM_TRACE_FUNCTION("MakeRFC1485String");
  if (value == nullptr || result == nullptr)
    throw VEXException(kSrc, __LINE__, 571002, "MakeRFC1485String: null argument");
  bool quote = NeedQuoteCheck(value, length);
  // Two quotes and the terminator, or the terminator alone: a 9-byte "Acme, Inc" takes 12 bytes.
  auto* out = static_cast<char*>(VEXKM_Malloc(length + (quote ? 3 : 1)));
  if (out == nullptr) throw std::bad_alloc();
  char* w = out;
  if (quote) *w++ = '"';
  std::memcpy(w, value, length);
  w += length;
  if (quote) *w++ = '"';
  *w = '\0';
  *result = out;
}

void TrimBlank(char* text) {
  VEXKM_TRACE_FUNCTION("TrimBlank(char*)");
  if (text == nullptr) return;
  size_t n = std::strlen(text);
  while (n > 0 && text[n - 1] == ' ') --n;
  text[n] = '\0';
  size_t lead = 0;
  while (text[lead] == ' ') ++lead;
  // The count includes the terminator: "  CN " is cut to n = 4, lead is 2, and 3 bytes move. The
  // ranges overlap, hence memmove. An all-blank text already ended as empty above.
  if (lead > 0) std::memmove(text, text + lead, n - lead + 1);
}

int RemoveQuote(char** result, const char* text, size_t length) {
  VEXKM_TRACE_FUNCTION("RemoveQuote(char**, char*, int*)");
  // The minimum of 2 keeps a lone quote from serving as both the opening and the closing one.
  if (length >= 2 && text[0] == '"' && text[length - 1] == '"') {
    ++text;
    length -= 2;
  }
  *result = copyOf(text, length);
  return *result != nullptr ? 0 : -1;
}

int FindNextSeparator(const char* text, int position, char separator) {
  VEXKM_TRACE_FUNCTION("FindNextSeparator(char*, int*, char)");
  bool quoted = false;
  for (int i = position; text[i] != '\0'; ++i) {
    char c = text[i];
    // Tested before the quote, so an escaped quote does not toggle the quoted state. A backslash
    // that ends the text has nothing to escape and counts as an ordinary character.
    if (c == '\\' && text[i + 1] != '\0') {
      ++i;  // the escaped character never separates
    } else if (c == '"') {
      quoted = !quoted;
    } else if (c == separator && !quoted) {
      return i;
    }
  }
  return -1;
}

void NormalizeDelimit(char* text) {
  VEXKM_TRACE_FUNCTION("NormalizeDelimit(char**)");
  // Each hit is outside quotes, so resuming just after it with a fresh quoted state is correct.
  for (int at = 0; (at = FindNextSeparator(text, at, ';')) >= 0; ++at) text[at] = ',';
}

int ParseObject(const char* text, char** type, char** value) {
  VEXKM_TRACE_FUNCTION("ParseObject(char*, char**, char**)");
  *type = nullptr;
  *value = nullptr;
  // Only the first '=' splits, so "CN=a=b" gives the value "a=b".
  const char* eq = std::strchr(text, '=');
  if (eq == nullptr) return -1;
  Text t(copyOf(text, static_cast<size_t>(eq - text)));
  Text v(copyOf(eq + 1, std::strlen(eq + 1)));
  if (!t || !v) return -1;
  TrimBlank(t.get());
  // Trimming comes before the quotes are removed, so blanks inside the quotes survive.
  TrimBlank(v.get());
  if (t.get()[0] == '\0') return -1;
  char* unquoted = nullptr;
  // The last step that can fail; the outputs are set only after it, so a failure hands nothing to
  // the caller.
  if (RemoveQuote(&unquoted, v.get(), std::strlen(v.get())) != 0) return -1;
  *type = t.release();
  *value = unquoted;
  return 0;
}

int ParseRDN(const char* text, RDN** rdn) {
  VEXKM_TRACE_FUNCTION("ParseRDN(char*, RDN**)");
  *rdn = nullptr;
  RDN* head = nullptr;
  RDN** tail = &head;
  int rc = splitAt(text, '+', [&](const char* p, size_t n) {
    Text piece(copyOf(p, n));
    if (!piece) return -1;
    auto* node = static_cast<RDN*>(VEXKM_Calloc(1, sizeof(RDN)));
    if (node == nullptr) return -1;
    *tail = node;
    // The node is linked before it is parsed, so FreeRDNList also reaches a node whose parse
    // failed. tail holds the address of the next link to fill, which keeps text order without
    // walking the list.
    tail = &node->next;
    return ParseObject(piece.get(), &node->type, &node->value);
  });
  if (rc != 0) {
    FreeRDNList(head);
    return -1;
  }
  *rdn = head;
  return 0;
}

int ParseRDNSeq(const char* text, RDNSeq** rdnSeq) {
  VEXKM_TRACE_FUNCTION("ParseRDNSeq(char*, RDNSeq**)");
  *rdnSeq = nullptr;
  if (text == nullptr) return -1;
  Text copy(copyOf(text, std::strlen(text)));
  if (!copy) return -1;
  // splitAt knows a single separator, so ';' has to become ',' first. This is done on the copy and
  // leaves the caller's text unchanged.
  NormalizeDelimit(copy.get());
  RDNSeq* head = nullptr;
  RDNSeq** tail = &head;
  int rc = splitAt(copy.get(), ',', [&](const char* p, size_t n) {
    Text piece(copyOf(p, n));
    if (!piece) return -1;
    auto* node = static_cast<RDNSeq*>(VEXKM_Calloc(1, sizeof(RDNSeq)));
    if (node == nullptr) return -1;
    *tail = node;
    tail = &node->next;
    return ParseRDN(piece.get(), &node->rdn);
  });
  if (rc != 0) {
    FreeRDNSeqList(head);
    return -1;
  }
  *rdnSeq = head;
  return 0;
}

RDNSeq* ReverseRDNSeqList(RDNSeq* list) {
  RDNSeq* reversed = nullptr;
  while (list != nullptr) {
    // Saved before the link is overwritten. Only the chain of RDNs turns round; the attributes
    // within each RDN keep their order.
    RDNSeq* next = list->next;
    list->next = reversed;
    reversed = list;
    list = next;
  }
  return reversed;
}

void FreeRDNList(RDN* list) {
  while (list != nullptr) {
    RDN* next = list->next;
    VEXKM_Free(list->type);
    VEXKM_Free(list->value);
    VEXKM_Free(list);
    list = next;
  }
}

void FreeRDNSeqList(RDNSeq* list) {
  while (list != nullptr) {
    RDNSeq* next = list->next;
    FreeRDNList(list->rdn);
    VEXKM_Free(list);
    list = next;
  }
}

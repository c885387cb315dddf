// RFC 1485 distinguished-name texts: when a value must be quoted, quoted
// values, and the parse of a name text into a list of RDNs (text order).
#pragma once
#include <cstddef>

// One attribute of an RDN; a multi-valued RDN is a chain of these.
struct RDN {
  char* type;
  char* value;
  RDN* next;
};

// One RDN of a name; the chain is in text order.
struct RDNSeq {
  RDN* rdn;
  RDNSeq* next;
};

// True when the first length bytes of value hold , + = " < > # ; CR or LF,
// or begin or end with a space. A length of 0 needs no quoting.
bool NeedQuoteCheck(const char* value, size_t length);
// *result = new text: value in double quotes when it needs quoting, else a
// copy. A null value throws VEXException 571002. Free with VEXKM_Free.
void MakeRFC1485String(const char* value, size_t length, char** result);
// Removes leading and trailing spaces in place.
void TrimBlank(char* text);
// *result = new copy of the first length bytes of text, without enclosing
// double quotes when it has them. 0, or -1 when memory runs out.
int RemoveQuote(char** result, const char* text, size_t length);
// Index of the next separator at or after position that is neither inside
// a quoted part nor escaped by a backslash; -1 when there is none.
int FindNextSeparator(const char* text, int position, char separator);
// Rewrites the RDN separators (',' and ';') outside quotes to ','.
void NormalizeDelimit(char* text);
// Splits type=value at the first '='; both parts trimmed, the value
// unquoted. 0, or -1 (no '=', empty type, no memory); nothing is returned
// on failure.
int ParseObject(const char* text, char** type, char** value);
// Splits one RDN at its unquoted '+' signs. 0 or -1; on failure *rdn is null.
int ParseRDN(const char* text, RDN** rdn);
// Parses a whole name text. 0 or -1; on failure *rdnSeq is null.
int ParseRDNSeq(const char* text, RDNSeq** rdnSeq);
// Reverses the list in place (text order <-> encoded order); the new head.
RDNSeq* ReverseRDNSeqList(RDNSeq* list);
void FreeRDNList(RDN* list);
void FreeRDNSeqList(RDNSeq* list);

// Composites: SEQUENCE, SET, CHOICE, and the received-encoding cache.
#include <algorithm>
#include <ostream>

#include "vexasncomposite.h"
#include "vexasntemplates.h"

using namespace VEXASNStatus;

VEXASNComposite::VEXASNComposite(VEXASNSecurityType s) : VEXASNObject(s) {
  tag_ = VEXASNTag::SEQUENCE;
}

VEXASNComposite::~VEXASNComposite() = default;

// Stores the bare pointer without taking ownership, as the destructor deletes nothing. The child
// must therefore outlive its use here. Registration order matters: a SEQUENCE reads and writes its
// members in it, and a CHOICE numbers its alternatives by it.
int VEXASNComposite::register_child(VEXASNObject* child) {
  if (child == nullptr || child == this) return REGISTRATION_FAILED;
  child->parent_ = this;
  if (secure_) child->set_secure(true);
  children_.push_back(child);
  invalidate_encoding();
  return OK;
}

// Same as register_child, but the child becomes the first one, so the index of every child already
// registered goes up by one.
int VEXASNComposite::register_child_before(VEXASNObject* child) {
  if (child == nullptr || child == this) return REGISTRATION_FAILED;
  child->parent_ = this;
  if (secure_) child->set_secure(true);
  children_.insert(children_.begin(), child);
  invalidate_encoding();
  return OK;
}

int VEXASNComposite::read(VEXASNCBuffer& in) {
  if (in.remaining() == 0) return mismatch_or_absent(in, TRUNCATED);
  VEXASNHeader h;
  int rc = parse_header(in, h);
  if (rc != 0) return rc;
  if (!accepts(h)) return mismatch_or_absent(in, BAD_TAG);
  if (in.depth() >= kMaxDepth) return TOO_DEEP;
  // A wrong constructed bit is an error even for an OPTIONAL element, since the tag has already
  // matched and the element cannot count as absent.
  if (h.constructed ? !encoding_constructed_permitted() : !encoding_primitive_permitted())
    return BAD_CONSTRUCTION;
  // The old encoding is given up before decoding starts, so a failure halfway cannot leave earlier
  // bytes to be written for new, partly read members.
  invalidate_encoding();
  drop_encoding();

  const size_t tlvLen = h.header_length + h.length;
  // The outermost composite of a decode copies its bytes once; every
  // composite inside refers to that copy as its received encoding. The copy
  // is wiped on release (it may hold private-key bytes).
  std::shared_ptr<const VEXASNBuffer> local;
  const std::shared_ptr<const VEXASNBuffer>* owner = in.owner();
  const uint8_t* start = in.data();
  VEXASNCBuffer c;
  // Without an owner this is the outermost composite. The cursor is set on the copy, not the
  // input, so that the data pointers of nested composites fall inside the copy and can be turned
  // into offsets. The owner pointer refers to a local variable and is good only during this
  // decode.
  if (owner == nullptr) {
    local = std::make_shared<const VEXASNBuffer>(in.data(), tlvLen, true);
    owner = &local;
    start = local->data();
    c = VEXASNCBuffer(start + h.header_length, h.length);
    c.set_depth(in.depth() + 1);
    c.set_owner(owner);
  } else {
    c = in;
    c.advance(h.header_length);
    c = c.sub(h.length);
  }
  rc = decode_value(c, h.length);
  if (rc != 0) return rc;
  if (c.remaining() != 0) return TRAILING_DATA;
  value_valid_ = true;
  // Sharing the copy keeps it alive as long as any composite refers to it. For 30 05 30 03 02 01
  // 07 the outer composite stores offset 0 and length 7, the inner one offset 2 and length 5.
  cache_ = *owner;
  cache_off_ = static_cast<size_t>(start - (*owner)->data());
  cache_len_ = tlvLen;
  encoding_valid_ = true;
  // DER forbids writing out a default value. The test needs value_valid_ and the cache set first,
  // because is_default_value encodes this object through write_tlv. While apply_default is reading
  // the default itself, the test is switched off.
  if (!applying_default_ && is_defaultable() && is_default_value()) return DEFAULT_ENCODED;
  in.advance(tlvLen);
  if (parent_ != nullptr) parent_->check_valid(false);
  return OK;
}

// Returns a pointer into the shared copy, or null with length 0 once a change has made the
// encoding invalid. The pointer lasts only while something holds that copy.
const uint8_t* VEXASNComposite::cached_encoding(size_t* len) const {
  if (!encoding_valid_ || cache_ == nullptr) {
    if (len != nullptr) *len = 0;
    return nullptr;
  }
  if (len != nullptr) *len = cache_len_;
  return cache_->data() + cache_off_;
}

int VEXASNComposite::write_tlv(VEXASNBuffer& out) const {
  if (secure_) out.setSensitive(true);
  // An unchanged decoded value is written back byte for byte, so a signature over it still
  // verifies. A live FreshEncoding on this thread forces the members to be encoded anew. The flag
  // can be set with no cache behind it, hence the null test.
  if (encoding_valid_ && cache_ != nullptr && !fresh_encoding()) {
    out.append(cache_->data() + cache_off_, cache_len_);
    return OK;
  }
  return VEXASNObject::write_tlv(out);
}

int VEXASNComposite::empty() {
  for (VEXASNObject* c : children_) c->empty();
  value_valid_ = false;
  drop_encoding();
  invalidate_encoding();
  return OK;
}

// Presence travels upwards: one member gaining a value makes each enclosing composite present. The
// walk ends at the first one already marked.
int VEXASNComposite::check_valid(bool) {
  if (!value_valid_) {
    value_valid_ = true;
    if (parent_ != nullptr) parent_->check_valid(false);
  }
  return OK;
}

void VEXASNComposite::set_secure(bool s) {
  secure_ = s;
  for (VEXASNObject* c : children_) c->set_secure(s);
}

// Needed for absent and defaulted elements too. invalidate_encoding stops climbing at the first
// invalid ancestor, so an unmarked element below a valid parent would stop a later change inside
// it from reaching that parent, which would then write stale bytes.
void VEXASNComposite::mark_encoding_valid() {
  encoding_valid_ = true;
  for (VEXASNObject* c : children_) c->mark_encoding_valid();
}

void VEXASNComposite::dump(std::ostream& os, int indent) const {
  os << std::string(static_cast<size_t>(indent) * 2, ' ') << getInstanceName();
  if (!is_present()) {
    os << ": (absent)\n";
    return;
  }
  os << " {\n";
  for (const VEXASNObject* c : children_)
    if (c->is_present()) c->dump(os, indent + 1);
  os << std::string(static_cast<size_t>(indent) * 2, ' ') << "}\n";
}

// ---- SEQUENCE ---------------------------------------------------------------

VEXASNSequence::VEXASNSequence(VEXASNSecurityType s) : VEXASNComposite(s) {
  tag_ = VEXASNTag::SEQUENCE;
}

// All members share one cursor. An OPTIONAL or DEFAULT member whose tag does not match consumes
// nothing, so the next member tries the same bytes. Once the bytes run out, a remaining mandatory
// member fails with TRUNCATED, while bytes that no member took give TRAILING_DATA.
int VEXASNSequence::decode_value(VEXASNCBuffer& in, size_t len) {
  if (len > in.remaining()) return TRUNCATED;
  VEXASNCBuffer c(in);
  c.set_remaining(len);
  for (VEXASNObject* child : children_) {
    int rc = child->read(c);
    if (rc != 0) return rc;
  }
  if (c.remaining() != 0) return TRAILING_DATA;
  in.advance(len);
  return OK;
}

// Absent optional members and default values are left out by write itself. After an error, out may
// already hold the earlier members.
int VEXASNSequence::encode_value(VEXASNBuffer& out) const {
  for (const VEXASNObject* child : children_) {
    int rc = child->write(out);
    if (rc != 0) return rc;
  }
  return OK;
}

// ---- sorted composites --------------------------------------------------------

VEXASNSorted::VEXASNSorted(VEXASNSecurityType s) : VEXASNComposite(s) { tag_ = VEXASNTag::SET; }

// Orders encodings as DER asks for SET OF. With padding, 02 01 05 equals 02 01 05 00 but comes
// before 02 01 05 01.
int VEXASNSorted::der_set_compare(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen) {
  size_t n = alen < blen ? alen : blen;
  int c = n > 0 ? std::memcmp(a, b, n) : 0;
  if (c != 0) return c;
  // The shorter one counts as padded with zero octets.
  const uint8_t* rest = alen > blen ? a + n : b + n;
  size_t restLen = alen > blen ? alen - n : blen - n;
  for (size_t i = 0; i < restLen; ++i)
    if (rest[i] != 0) return alen > blen ? 1 : -1;
  return 0;
}

int VEXASNSorted::encode_value(VEXASNBuffer& out) const {
  // With lenient order, members marked as sorted are written as they stand in children_; fewer
  // than two need no sorting.
  if ((lenient_order_ && sorted_) || children_.size() < 2) {
    for (const VEXASNObject* child : children_) {
      int rc = child->write(out);
      if (rc != 0) return rc;
    }
    return OK;
  }
  // Each member is encoded into its own buffer, then indexes are sorted rather than buffers, and
  // children_ keeps its order. Absent members give empty buffers, which add nothing to the output.
  std::vector<VEXASNBuffer> encs(children_.size());
  for (size_t i = 0; i < children_.size(); ++i) {
    // Makes the temporary copies of secret members wipe themselves when the vector goes.
    if (secure_) encs[i].setSensitive(true);
    int rc = children_[i]->write(encs[i]);
    if (rc != 0) return rc;
  }
  std::vector<size_t> order(encs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return der_set_compare(encs[x].data(), encs[x].length(), encs[y].data(), encs[y].length()) < 0;
  });
  for (size_t i : order) out.append(encs[i].data(), encs[i].length());
  return OK;
}

// Unlike encode_value, this rearranges children_ itself, so indexes held by a caller may refer to
// other members afterwards. The swap comes after every write has succeeded, so an error leaves the
// order unchanged.
int VEXASNSorted::sort_children() {
  std::vector<VEXASNBuffer> encs(children_.size());
  for (size_t i = 0; i < children_.size(); ++i) {
    int rc = children_[i]->write(encs[i]);
    if (rc != 0) return rc;
  }
  std::vector<size_t> order(encs.size());
  for (size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::stable_sort(order.begin(), order.end(), [&](size_t x, size_t y) {
    return der_set_compare(encs[x].data(), encs[x].length(), encs[y].data(), encs[y].length()) < 0;
  });
  std::vector<VEXASNObject*> sorted;
  sorted.reserve(children_.size());
  for (size_t i : order) sorted.push_back(children_[i]);
  children_.swap(sorted);
  sorted_ = true;
  invalidate_encoding();
  return OK;
}

int VEXASNSorted::register_child(VEXASNObject* child) {
  // A new member may belong anywhere in the order, so the earlier sorting no longer counts.
  sorted_ = false;
  return VEXASNComposite::register_child(child);
}

int VEXASNSorted::register_child_before(VEXASNObject* child) {
  sorted_ = false;
  return VEXASNComposite::register_child_before(child);
}

VEXASNSet::VEXASNSet(VEXASNSecurityType s) : VEXASNSorted(s) {}

int VEXASNSet::decode_value(VEXASNCBuffer& in, size_t len) {
  if (len > in.remaining()) return TRUNCATED;
  VEXASNCBuffer c(in);
  c.set_remaining(len);
  // Marks the members already matched. Elements may arrive in an order other than that of
  // registration, so each is given to the first free member that accepts its header. A second
  // element with the same tag finds no free member and ends in BAD_TAG.
  std::vector<bool> done(children_.size(), false);
  const uint8_t* prev = nullptr;
  size_t prevLen = 0;
  while (c.remaining() > 0) {
    VEXASNHeader h;
    int rc = parse_header(c, h);
    if (rc != 0) return rc;
    size_t i = 0;
    for (; i < children_.size(); ++i)
      if (!done[i] && children_[i]->accepts(h)) break;
    if (i == children_.size()) return BAD_TAG;
    const size_t tl = h.header_length + h.length;
    // Compares whole encodings, not just tags. Equal neighbours pass, since only a result above
    // zero is out of order.
    if (!lenient_order_ && prev != nullptr && der_set_compare(prev, prevLen, c.data(), tl) > 0)
      return SET_ORDER;
    // Must be taken before the read below, which moves the cursor past this element.
    prev = c.data();
    prevLen = tl;
    rc = children_[i]->read(c);
    if (rc != 0) return rc;
    done[i] = true;
  }
  // Members that got no element read from the exhausted cursor, so the usual OPTIONAL and DEFAULT
  // handling runs. A mandatory one reports TRUNCATED there, which is turned into VALUE_MISSING
  // because the SET itself was complete.
  for (size_t i = 0; i < children_.size(); ++i) {
    if (done[i]) continue;
    VEXASNCBuffer none(c);
    int rc = children_[i]->read(none);
    if (rc != 0) return rc == TRUNCATED ? VALUE_MISSING : rc;
  }
  sorted_ = true;
  in.advance(len);
  return OK;
}

// ---- CHOICE -------------------------------------------------------------------

VEXASNChoice::VEXASNChoice(VEXASNSecurityType s) : VEXASNComposite(s) {}

// The first alternative that accepts the header wins, so alternatives need distinct tags. An
// alternative may itself be a CHOICE, in which case the question passes down to its own
// alternatives.
int VEXASNChoice::choose(const VEXASNHeader& h) const {
  for (size_t i = 0; i < children_.size(); ++i)
    if (children_[i]->accepts(h)) return static_cast<int>(i);
  return -1;
}

bool VEXASNChoice::accepts(const VEXASNHeader& h) const { return choose(h) >= 0; }

int VEXASNChoice::read(VEXASNCBuffer& in) {
  if (in.remaining() == 0) return mismatch_or_absent(in, TRUNCATED);
  VEXASNHeader h;
  int rc = parse_header(in, h);
  if (rc != 0) return rc;
  int i = choose(h);
  if (i < 0) return mismatch_or_absent(in, BAD_TAG);
  // Must be set before the alternative reads: on success the alternative calls check_valid on this
  // object, which looks at the selected member to decide on presence.
  selected_ = i;
  invalidate_encoding();
  // The cursor still stands at the header, as a CHOICE has no tag of its own and the alternative
  // reads the whole element. Any received encoding is therefore cached in the alternative, not
  // here.
  rc = children_[static_cast<size_t>(i)]->read(in);
  if (rc != 0) return rc;
  value_valid_ = true;
  encoding_valid_ = true;
  if (parent_ != nullptr) parent_->check_valid(false);
  return OK;
}

int VEXASNChoice::write(VEXASNBuffer& out) const {
  if (!is_present()) return is_optional() ? OK : NOT_SELECTED;
  return get_selected()->write(out);
}

int VEXASNChoice::write_tlv(VEXASNBuffer& out) const {
  const VEXASNObject* s = get_selected();
  if (s == nullptr) return NOT_SELECTED;
  return s->write_tlv(out);
}

// A CHOICE has no contents apart from its alternative, and its read does not come through here.
int VEXASNChoice::decode_value(VEXASNCBuffer&, size_t) { return BAD_TAG; }

int VEXASNChoice::encode_value(VEXASNBuffer& out) const {
  const VEXASNObject* s = get_selected();
  if (s == nullptr) return NOT_SELECTED;
  return s->encode_value(out);
}

// Both conditions count: a selected alternative that has no value yet leaves the CHOICE absent.
bool VEXASNChoice::is_present() const {
  const VEXASNObject* s = get_selected();
  return s != nullptr && s->is_present();
}

int VEXASNChoice::check_valid(bool) {
  if (!value_valid_ && is_present()) {
    value_valid_ = true;
    if (parent_ != nullptr) parent_->check_valid(false);
  }
  return OK;
}

int VEXASNChoice::empty() {
  VEXASNComposite::empty();
  selected_ = -1;
  return OK;
}

// i is the registration index. Presence is worked out again from the new alternative: if it
// already holds a value, check_valid marks this object and its parents present; if not, the CHOICE
// stays absent until a value is set.
int VEXASNChoice::select(unsigned i) {
  if (i >= children_.size()) return BAD_PARAMETER;
  selected_ = static_cast<int>(i);
  invalidate_encoding();
  value_valid_ = false;
  check_valid(false);
  return OK;
}

// An implicit tag would replace the very tags by which the alternatives are told apart, so it is
// refused.
int VEXASNChoice::set_tag(unsigned) { return POLYMORPHIC_IMPLICIT; }

void VEXASNChoice::dump(std::ostream& os, int indent) const {
  const VEXASNObject* s = get_selected();
  if (s == nullptr) {
    os << std::string(static_cast<size_t>(indent) * 2, ' ') << getInstanceName()
       << ": (none selected)\n";
    return;
  }
  os << std::string(static_cast<size_t>(indent) * 2, ' ') << getInstanceName() << " ["
     << selected_ << "]\n";
  s->dump(os, indent + 1);
}

// ---- list helpers ---------------------------------------------------------------

namespace vexasn_list {

// These list helpers own their elements and delete them, unlike a plain composite. children must
// be the list's own child vector.
int clear(VEXASNComposite& list, std::vector<VEXASNObject*>& children) {
  for (VEXASNObject*& c : children) {
    delete c;
    c = nullptr;
  }
  children.clear();
  list.invalidate_encoding();
  return OK;
}

int remove(VEXASNComposite& list, std::vector<VEXASNObject*>& children, unsigned i) {
  if (i >= children.size()) return BAD_PARAMETER;
  delete children[i];
  children.erase(children.begin() + i);
  list.invalidate_encoding();
  return OK;
}

int decode(VEXASNComposite& list, std::vector<VEXASNObject*>& children, VEXASNCBuffer& in,
           size_t len, Factory make, VEXASNSecurityType s, bool checkOrder, bool emptyPermitted) {
  clear(list, children);
  if (len > in.remaining()) return TRUNCATED;
  VEXASNCBuffer c(in);
  c.set_remaining(len);
  const uint8_t* prev = nullptr;
  size_t prevLen = 0;
  while (c.remaining() > 0) {
    // The element belongs to e until the list has registered it, so every failing path frees it
    // exactly once: e deletes the current element and clear the earlier ones.
    std::unique_ptr<VEXASNObject> e(make(s));
    const uint8_t* start = c.data();
    const size_t before = c.remaining();
    int rc = e->read(c);
    const size_t used = before - c.remaining();
    // An element may read successfully as absent or defaulted without consuming anything; without
    // this test the loop would never end.
    if (rc == 0 && used == 0) rc = NO_PROGRESS;
    if (rc == 0 && checkOrder && prev != nullptr &&
        VEXASNSorted::der_set_compare(prev, prevLen, start, used) > 0)
      rc = SET_ORDER;
    if (rc == 0) rc = list.register_child(e.get());
    if (rc != 0) {
      clear(list, children);  // never half-filled
      return rc;
    }
    e.release();
    prev = start;
    prevLen = used;
  }
  if (children.empty() && !emptyPermitted) return EMPTY_NOT_PERMITTED;
  in.advance(len);
  return OK;
}

// Tells an empty list from a missing one. An optional list without elements is present only if
// empty lists are permitted and one was decoded, as with 30 00. A mandatory empty list goes by its
// valid flag.
bool present(const VEXASNComposite& list, bool optional, bool valid, bool emptyPermitted,
             bool decodedPresent) {
  if (list.get_child_count() > 0) return true;
  if (!optional) return valid;
  return emptyPermitted && decodedPresent;
}

}  // namespace vexasn_list

// ---- containers ---------------------------------------------------------------

VEXASNObjectContainer::~VEXASNObjectContainer() { clear(); }

bool VEXASNObjectContainer::erase(size_t i) {
  if (i >= items_.size()) return false;
  if (own_ == VEX_OWNER) delete items_[i];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  return true;
}

// With VEX_OWNER the container deletes what it holds, so an object must be added only once. Null
// is refused.
bool VEXASNObjectContainer::push_back(VEXASNObject* o) {
  if (o == nullptr) return false;
  items_.push_back(o);
  return true;
}

bool VEXASNObjectContainer::push_front(VEXASNObject* o) {
  if (o == nullptr) return false;
  items_.insert(items_.begin(), o);
  return true;
}

// Hands the object to the caller without deleting it, even when the container is the owner; later
// items move down by one.
VEXASNObject* VEXASNObjectContainer::release(size_t i) {
  if (i >= items_.size()) return nullptr;
  VEXASNObject* o = items_[i];
  items_.erase(items_.begin() + static_cast<std::ptrdiff_t>(i));
  return o;
}

void VEXASNObjectContainer::clear() {
  if (own_ == VEX_OWNER)
    for (VEXASNObject* o : items_) delete o;
  items_.clear();
}

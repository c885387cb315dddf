// Constructed types: a composite owns an ordered list of registered children
// (its members, or the elements of a list). Members of a record are held by
// value in the record and registered by its constructor in declaration
// order, which is the encoding order; list elements are owned by the list.
#pragma once
#include <vector>

#include "vexasnobject.h"

class VEXASNComposite : public VEXASNObject {
 public:
  explicit VEXASNComposite(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  ~VEXASNComposite() override;

  // Appends / prepends a child; the composite does not take ownership.
  int register_child(VEXASNObject* child) override;
  virtual int register_child_before(VEXASNObject* child);
  unsigned get_child_count() const override { return static_cast<unsigned>(children_.size()); }
  // Child i of this composite, null when i is out of range.
  VEXASNObject* get_child(unsigned i) const {
    return i < children_.size() ? children_[i] : nullptr;
  }

  virtual bool get_empty_permitted() const { return empty_permitted_; }
  virtual void set_empty_permitted(bool p) { empty_permitted_ = p; }

  int read(VEXASNCBuffer& in) override;
  int write_tlv(VEXASNBuffer& out) const override;
  int empty() override;
  int check_valid(bool deep) override;
  void set_secure(bool s = true) override;
  void mark_encoding_valid() override;
  bool encoding_primitive_permitted() const override { return false; }
  bool encoding_constructed_permitted() const override { return true; }
  bool should_generate_constructed() const override { return true; }
  void dump(std::ostream& os, int indent = 0) const override;
  const char* getInstanceName() const override { return "VEXASNComposite"; }

  // The received DER of this composite, when still valid (else null/0).
  const uint8_t* cached_encoding(size_t* len) const;

 protected:
  void drop_encoding() { cache_.reset(); }

  std::vector<VEXASNObject*> children_;
  std::shared_ptr<const VEXASNBuffer> cache_;
  size_t cache_off_ = 0;
  size_t cache_len_ = 0;
  bool empty_permitted_ = true;
};

// SEQUENCE: members in order; trailing bytes are an error.
class VEXASNSequence : public VEXASNComposite {
 public:
  explicit VEXASNSequence(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int decode_value(VEXASNCBuffer& in, size_t len) override;
  int encode_value(VEXASNBuffer& out) const override;
  const char* getInstanceName() const override { return "VEXASNSequence"; }
};

// A composite whose children are written in DER SET order (ascending by
// their encodings). sorted_ is set while the child order is the order to
// write (after a checked decode or sort_children); any change clears it.
class VEXASNSorted : public VEXASNComposite {
 public:
  explicit VEXASNSorted(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int encode_value(VEXASNBuffer& out) const override;
  virtual int sort_children();
  bool is_sorted() const { return sorted_; }
  int register_child(VEXASNObject* child) override;
  int register_child_before(VEXASNObject* child) override;
  // Keep the received (or insertion) order instead of sorting, for sets that
  // producers commonly write unsorted; decoding then accepts any order.
  void set_lenient_order(bool on = true) { lenient_order_ = on; }
  bool lenient_order() const { return lenient_order_; }
  const char* getInstanceName() const override { return "VEXASNSorted"; }

  // X.690 11.6 comparison of two encodings (shorter padded with zeros).
  static int der_set_compare(const uint8_t* a, size_t alen, const uint8_t* b, size_t blen);

 protected:
  bool sorted_ = false;
  bool lenient_order_ = false;
};

// SET of fixed members: accepted in DER order, each member once.
class VEXASNSet : public VEXASNSorted {
 public:
  explicit VEXASNSet(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int decode_value(VEXASNCBuffer& in, size_t len) override;
  const char* getInstanceName() const override { return "VEXASNSet"; }
};

// CHOICE: every alternative is a registered child; at most one is selected
// (index in registration order). Untagged: the alternative's own identifier
// decides on read.
class VEXASNChoice : public VEXASNComposite {
 public:
  explicit VEXASNChoice(VEXASNSecurityType s = VEXASN_SECURITY_NONE);
  int read(VEXASNCBuffer& in) override;
  int write(VEXASNBuffer& out) const override;
  int write_tlv(VEXASNBuffer& out) const override;
  int decode_value(VEXASNCBuffer& in, size_t len) override;
  int encode_value(VEXASNBuffer& out) const override;
  bool accepts(const VEXASNHeader& h) const override;
  bool is_present() const override;
  bool is_polymorphic() const override { return true; }
  int check_valid(bool deep) override;
  int empty() override;

  // Selects alternative i (0 on success, BAD_PARAMETER when out of range).
  virtual int select(unsigned i);
  // The selected index, or -1.
  int selected() const { return selected_; }
  VEXASNObject* get_selected() const { return selected_ >= 0 ? get_child(selected_) : nullptr; }
  // Tagging a CHOICE implicitly is not possible; set_tag refuses.
  int set_tag(unsigned tag) override;
  virtual int set_tag_unchecked(unsigned tag) { return VEXASNObject::set_tag(tag); }
  void dump(std::ostream& os, int indent = 0) const override;
  const char* getInstanceName() const override { return "VEXASNChoice"; }

 protected:
  // Index of the alternative that takes the identifier, or -1.
  virtual int choose(const VEXASNHeader& h) const;
  int selected_ = -1;
};

// Container templates of the ASN.1 model:
//   VEXASNSequenceOf<T>, VEXASNSetOf<T>  lists that own their elements
//   VEXASNExplicit<T,c,n>                 [n] EXPLICIT T (a constructed wrapper)
//   VEXASNImplicit<T,c,n>                 [n] IMPLICIT T (T's contents under [n])
//   VEXASNObjectContainer, VEXASNTemplateContainer<T>  plain pointer lists
// T is any class constructible from a VEXASNSecurityType.
#pragma once
#include <memory>
#include <utility>
#include <vector>

#include "vexasncomposite.h"
#include "vexexception.h"

// Shared list behaviour (non-template so that it is compiled once).
namespace vexasn_list {
using Factory = VEXASNObject* (*)(VEXASNSecurityType);
// Decodes the contents of a list: on any failure the list is left empty.
// checkOrder: DER SET OF order is required.
int decode(VEXASNComposite& list, std::vector<VEXASNObject*>& children, VEXASNCBuffer& in,
           size_t len, Factory make, VEXASNSecurityType s, bool checkOrder, bool emptyPermitted);
int remove(VEXASNComposite& list, std::vector<VEXASNObject*>& children, unsigned i);
int clear(VEXASNComposite& list, std::vector<VEXASNObject*>& children);
bool present(const VEXASNComposite& list, bool optional, bool valid, bool emptyPermitted,
             bool decodedPresent);
}  // namespace vexasn_list

template <class T>
class VEXASNSequenceOf : public VEXASNSequence {
 public:
  explicit VEXASNSequenceOf(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNSequence(s) {
    value_valid_ = true;  // an empty list is a valid value
  }
  ~VEXASNSequenceOf() override { delete_elements(); }

  int decode_value(VEXASNCBuffer& in, size_t len) override {
    int rc = vexasn_list::decode(*this, children_, in, len, &make, sec(), false, empty_permitted_);
    if (rc == 0) decoded_present_ = true;
    return rc;
  }
  int emptyi() override { return delete_elements(); }
  int empty() override {
    delete_elements();
    decoded_present_ = false;
    return 0;
  }
  bool is_present() const override {
    return vexasn_list::present(*this, optional_, value_valid_, empty_permitted_, decoded_present_);
  }
  // An optional SEQUENCE OF that is present must not be empty.
  int set_optional(bool f = true) override {
    if (f) set_empty_permitted(false);
    return VEXASNSequence::set_optional(f);
  }
  // Creates, registers and returns a new element (null on failure).
  T* add_child() { return add(false); }
  T* add_child_before() { return add(true); }
  int remove_child(unsigned i) { return vexasn_list::remove(*this, children_, i); }
  T* get(unsigned i) const { return static_cast<T*>(get_child(i)); }
  unsigned size() const { return get_child_count(); }
  const char* getInstanceName() const override { return "VEXASNSequenceOf"; }

 protected:
  int delete_elements() { return vexasn_list::clear(*this, children_); }
  VEXASNSecurityType sec() const {
    return secure_ ? VEXASN_SECURITY_SENSITIVE : VEXASN_SECURITY_NONE;
  }
  static VEXASNObject* make(VEXASNSecurityType s) { return new T(s); }
  T* add(bool front) {
    T* e = new T(sec());
    int rc = front ? register_child_before(e) : register_child(e);
    if (rc != 0) {
      delete e;
      return nullptr;
    }
    return e;
  }
  bool decoded_present_ = false;
};

template <class T>
class VEXASNSetOf : public VEXASNSet {
 public:
  explicit VEXASNSetOf(VEXASNSecurityType s = VEXASN_SECURITY_NONE) : VEXASNSet(s) {
    value_valid_ = true;
  }
  ~VEXASNSetOf() override { delete_elements(); }

  int decode_value(VEXASNCBuffer& in, size_t len) override {
    int rc = vexasn_list::decode(*this, children_, in, len, &make, sec(), !lenient_order_,
                                 empty_permitted_);
    if (rc == 0) {
      decoded_present_ = true;
      sorted_ = true;  // received order is kept for re-encoding
    }
    return rc;
  }
  int emptyi() override { return delete_elements(); }
  int empty() override {
    delete_elements();
    decoded_present_ = false;
    return 0;
  }
  bool is_present() const override {
    return vexasn_list::present(*this, optional_, value_valid_, empty_permitted_, decoded_present_);
  }
  T* add_child() { return add(false); }
  T* add_child_before() { return add(true); }
  int remove_child(unsigned i) {
    int rc = vexasn_list::remove(*this, children_, i);
    if (rc == 0) sorted_ = false;
    return rc;
  }
  T* get(unsigned i) const { return static_cast<T*>(get_child(i)); }
  unsigned size() const { return get_child_count(); }
  const char* getInstanceName() const override { return "VEXASNSetOf"; }

 protected:
  int delete_elements() { return vexasn_list::clear(*this, children_); }
  VEXASNSecurityType sec() const {
    return secure_ ? VEXASN_SECURITY_SENSITIVE : VEXASN_SECURITY_NONE;
  }
  static VEXASNObject* make(VEXASNSecurityType s) { return new T(s); }
  T* add(bool front) {
    T* e = new T(sec());
    int rc = front ? register_child_before(e) : register_child(e);
    if (rc != 0) {
      delete e;
      return nullptr;
    }
    return e;
  }
  bool decoded_present_ = false;
};

// [N] EXPLICIT T in class C. The wrapper is a constructed value holding the
// inner value as its only child; OPTIONAL and DEFAULT are the inner value's.
template <class T, unsigned C, unsigned N>
class VEXASNExplicit : public VEXASNSequence {
 public:
  explicit VEXASNExplicit(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNSequence(s), inner(VEXASN_SECURITY_NONE) {
    VEXASNObject::set_tag(N);
    VEXASNObject::set_class(C);
    set_empty_permitted(false);
    register_child(&inner);
  }
  ~VEXASNExplicit() override = default;

  T& get_value() { return inner; }
  const T& get_value() const { return inner; }
  T* operator->() { return &inner; }
  const T* operator->() const { return &inner; }

  unsigned get_child_count() const override { return inner.get_child_count(); }
  int set_optional(bool f = true) override {
    VEXASNSequence::set_optional(f);
    return inner.set_optional(f);
  }
  bool is_optional() const override { return inner.is_optional(); }
  bool is_defaultable() const override { return inner.is_defaultable(); }
  const VEXASNBuffer* get_default_value() const override { return inner.get_default_value(); }
  bool is_default_value() const override { return inner.is_default_value(); }
  int apply_default() override { return inner.apply_default(); }
  bool is_present() const override { return inner.is_present(); }
  int empty() override {
    VEXASNSequence::empty();
    return 0;
  }
  const char* getInstanceName() const override { return "VEXASNExplicit"; }

  T inner;
};

// [N] IMPLICIT T in class C: T's contents under the identifier [N].
template <class T, unsigned C, unsigned N>
class VEXASNImplicit : public VEXASNComposite {
 public:
  explicit VEXASNImplicit(VEXASNSecurityType s = VEXASN_SECURITY_NONE)
      : VEXASNComposite(s), inner(VEXASN_SECURITY_NONE) {
    if (inner.is_polymorphic())
      throw VEXASNException("vex_cms/vexcms/inc/asnbase", 1320,
                            VEXASNStatus::POLYMORPHIC_IMPLICIT,
                            "Attempted to implicitly tag polymorphic object");
    register_child(&inner);
    VEXASNObject::set_tag(N);
    VEXASNObject::set_class(C);
    set_empty_permitted(false);
  }
  ~VEXASNImplicit() override = default;

  T& get_value() { return inner; }
  const T& get_value() const { return inner; }
  T* operator->() { return &inner; }
  const T* operator->() const { return &inner; }

  int decode_value(VEXASNCBuffer& in, size_t len) override {
    int rc = inner.decode_value(in, len);
    if (rc == 0) set_decoded(inner);
    return rc;
  }
  int encode_value(VEXASNBuffer& out) const override { return inner.encode_value(out); }
  void invalidate_value(int kind = 0) override { VEXASNComposite::invalidate_value(kind); }
  unsigned get_child_count() const override { return inner.get_child_count(); }
  bool encoding_primitive_permitted() const override { return inner.encoding_primitive_permitted(); }
  bool encoding_constructed_permitted() const override {
    return inner.encoding_constructed_permitted();
  }
  bool should_generate_constructed() const override { return inner.should_generate_constructed(); }
  bool is_constructed() const override { return inner.is_constructed(); }
  int set_optional(bool f = true) override {
    VEXASNComposite::set_optional(f);
    return inner.set_optional(f);
  }
  bool is_optional() const override { return inner.is_optional(); }
  bool is_defaultable() const override { return inner.is_defaultable(); }
  const VEXASNBuffer* get_default_value() const override { return inner.get_default_value(); }
  bool is_default_value() const override { return inner.is_default_value(); }
  bool is_present() const override { return inner.is_present(); }
  int empty() override {
    VEXASNComposite::empty();
    return 0;
  }
  const char* getInstanceName() const override { return "VEXASNImplicit"; }

  T inner;
};

enum VEXOwnership { VEX_NOT_OWNER = 0, VEX_OWNER = 1 };

// A list of object pointers; an owning container deletes its elements.
class VEXASNObjectContainer {
 public:
  explicit VEXASNObjectContainer(VEXOwnership own = VEX_OWNER) : own_(own) {}
  virtual ~VEXASNObjectContainer();
  VEXASNObjectContainer(const VEXASNObjectContainer&) = delete;
  VEXASNObjectContainer& operator=(const VEXASNObjectContainer&) = delete;

  size_t size() const { return items_.size(); }
  bool empty() const { return items_.empty(); }
  VEXASNObject* operator[](size_t i) const { return i < items_.size() ? items_[i] : nullptr; }
  VEXASNObject* front() const { return items_.empty() ? nullptr : items_.front(); }
  // Removes (and, when owning, deletes) element i; false when out of range.
  bool erase(size_t i);
  bool push_back(VEXASNObject* o);
  bool push_front(VEXASNObject* o);
  // Hands element i to the caller (it is removed without being deleted).
  VEXASNObject* release(size_t i);
  void clear();
  VEXOwnership ownership() const { return own_; }

 protected:
  std::vector<VEXASNObject*> items_;
  VEXOwnership own_;
};

template <class T>
class VEXASNTemplateContainer : public VEXASNObjectContainer {
 public:
  explicit VEXASNTemplateContainer(VEXOwnership own = VEX_OWNER) : VEXASNObjectContainer(own) {}
  ~VEXASNTemplateContainer() override = default;
  T* get(size_t i) const { return static_cast<T*>(VEXASNObjectContainer::operator[](i)); }
  T* operator[](size_t i) const { return get(i); }
  bool push_back(T* o) { return VEXASNObjectContainer::push_back(o); }
  bool push_front(T* o) { return VEXASNObjectContainer::push_front(o); }
};

// Owning holders: release the held ASN.1 object or container when they end
// unless ownership was handed on (release()).
template <class T = VEXASNObject>
using VEXASNHolder = std::unique_ptr<T>;

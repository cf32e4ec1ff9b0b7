// Tessarin::CDllList<T>: a doubly linked list of values whose standard-list storage sits behind one pointer, so that
// the list object keeps one layout whatever the standard library inside it; and Tessarin::CBlobList, the list of blobs.
#ifndef TESSARIN_BASE_DLL_LIST_H
#define TESSARIN_BASE_DLL_LIST_H

#include <cstddef>
#include <iterator>
#include <list>
#include <memory>

#include "tessarin/base/Blob.h"

namespace Tessarin {

// Forwards container operations to a heap-allocated std::list and wraps that list's iterators in
// its own classes. Each constructor allocates a list, and moves swap pointers instead of taking
// them, so impl_ is never null and methods use it unchecked. Insert and erase unwrap the iterators
// they are given through friendship. As with std::list, front, back and the pops need a non-empty
// list.
template <class T>
class CDllList {
  using List = std::list<T>;

 public:
  using value_type = T;
  using size_type = typename List::size_type;
  using reference = T&;
  using const_reference = const T&;
  using reverse_iterator = typename List::reverse_iterator;
  using const_reverse_iterator = typename List::const_reverse_iterator;

  // Needed before _Iterator: without it, the friend line there would name a class of the enclosing
  // namespace, and the converting constructor could not read it_.
  class _Const_iterator;

  class _Iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = T*;
    using reference = T&;

    // Refers to no list; assign to it before dereferencing or stepping.
    _Iterator() = default;
    T& operator*() const { return *it_; }
    T* operator->() const { return &*it_; }
    _Iterator& operator++() { ++it_; return *this; }
    // The copy still refers to the old element, so erase(it++) works: erasing from a std::list
    // invalidates only iterators to the erased element.
    _Iterator operator++(int) { _Iterator old = *this; ++it_; return old; }
    _Iterator& operator--() { --it_; return *this; }
    _Iterator operator--(int) { _Iterator old = *this; --it_; return old; }
    friend bool operator==(const _Iterator& a, const _Iterator& b) { return a.it_ == b.it_; }
    friend bool operator!=(const _Iterator& a, const _Iterator& b) { return a.it_ != b.it_; }

   private:
    friend class CDllList;
    friend class _Const_iterator;
    explicit _Iterator(typename List::iterator it) : it_(it) {}
    typename List::iterator it_{};
  };

  class _Const_iterator {
   public:
    using iterator_category = std::bidirectional_iterator_tag;
    using value_type = T;
    using difference_type = std::ptrdiff_t;
    using pointer = const T*;
    using reference = const T&;

    _Const_iterator() = default;
    // Lets iterators of a mutable list be passed to insert and erase, which take const positions.
    // There is no conversion back.
    _Const_iterator(const _Iterator& it) : it_(it.it_) {}  // NOLINT: implicit like the standard's conversion
    const T& operator*() const { return *it_; }
    const T* operator->() const { return &*it_; }
    _Const_iterator& operator++() { ++it_; return *this; }
    _Const_iterator operator++(int) { _Const_iterator old = *this; ++it_; return old; }
    _Const_iterator& operator--() { --it_; return *this; }
    _Const_iterator operator--(int) { _Const_iterator old = *this; --it_; return old; }
    friend bool operator==(const _Const_iterator& a, const _Const_iterator& b) { return a.it_ == b.it_; }
    friend bool operator!=(const _Const_iterator& a, const _Const_iterator& b) { return a.it_ != b.it_; }

   private:
    friend class CDllList;
    explicit _Const_iterator(typename List::const_iterator it) : it_(it) {}
    typename List::const_iterator it_{};
  };

  using iterator = _Iterator;
  using const_iterator = _Const_iterator;

  CDllList() : impl_(new List) {}
  CDllList(const CDllList& other) : impl_(new List(*other.impl_)) {}
  // A moved-from list is left empty and usable.
  CDllList(CDllList&& other) : impl_(new List) { impl_.swap(other.impl_); }
  ~CDllList() = default;

  CDllList& operator=(const CDllList& other) {
    // The new list is complete before reset drops the old one, so a throwing element copy leaves
    // this list unchanged. Iterators into the old list become invalid.
    if (this != &other) impl_.reset(new List(*other.impl_));
    return *this;
  }
  CDllList& operator=(CDllList&& other) {
    // Without this test a self-move would clear the very elements it should keep.
    if (this != &other) {
      // Clearing first means that `other` receives an empty list in the swap, not the old
      // elements.
      impl_->clear();
      impl_.swap(other.impl_);
    }
    return *this;
  }

  iterator begin() { return iterator(impl_->begin()); }
  iterator end() { return iterator(impl_->end()); }
  const_iterator begin() const { return const_iterator(impl_->cbegin()); }
  const_iterator end() const { return const_iterator(impl_->cend()); }
  const_iterator cbegin() const { return begin(); }
  const_iterator cend() const { return end(); }
  // These are the standard list's own reverse iterators, so base() yields a std::list iterator,
  // which insert and erase here do not accept.
  reverse_iterator rbegin() { return impl_->rbegin(); }
  reverse_iterator rend() { return impl_->rend(); }
  const_reverse_iterator rbegin() const { return impl_->crbegin(); }
  const_reverse_iterator rend() const { return impl_->crend(); }

  size_type size() const { return impl_->size(); }
  bool empty() const { return impl_->empty(); }
  size_type max_size() const { return impl_->max_size(); }

  T& front() { return impl_->front(); }
  const T& front() const { return impl_->front(); }
  T& back() { return impl_->back(); }
  const T& back() const { return impl_->back(); }

  void push_front(const T& value) { impl_->push_front(value); }
  void push_back(const T& value) { impl_->push_back(value); }
  void pop_front() { impl_->pop_front(); }
  void pop_back() { impl_->pop_back(); }

  void assign(size_type count, const T& value) { impl_->assign(count, value); }
  // Shrinking drops elements from the back; growing appends value-initialized ones, so T needs a
  // default constructor if this overload is used.
  void resize(size_type count) { impl_->resize(count); }
  void resize(size_type count, const T& value) { impl_->resize(count, value); }

  // Inserts before `position`, so end() appends, and returns the new element. Existing iterators
  // stay valid.
  iterator insert(const_iterator position, const T& value) { return iterator(impl_->insert(position.it_, value)); }
  void insert(const_iterator position, size_type count, const T& value) { impl_->insert(position.it_, count, value); }
  // The range must not come from this same list. With CDllList<int>, insert(pos, 3, 7) also lands
  // here rather than in the count overload, yet still inserts three sevens, because std::list
  // keeps non-iterators out of its own range overload.
  template <class InputIt>
  void insert(const_iterator position, InputIt first, InputIt last) {
    impl_->insert(position.it_, first, last);
  }

  // Returns the position after the erased element; a removing loop has to continue from it, since
  // the erased position is no longer valid.
  iterator erase(const_iterator position) { return iterator(impl_->erase(position.it_)); }
  iterator erase(const_iterator first, const_iterator last) { return iterator(impl_->erase(first.it_, last.it_)); }

  void clear() { impl_->clear(); }
  // Exchanges the storage: iterators taken before keep referring to the same elements.
  void swap(CDllList& other) { impl_.swap(other.impl_); }

  // Compares sizes and elements in order with T's ==, not the pointers, so two empty lists are
  // equal.
  friend bool operator==(const CDllList& a, const CDllList& b) { return *a.impl_ == *b.impl_; }
  friend bool operator!=(const CDllList& a, const CDllList& b) { return !(a == b); }

 protected:
  // Gives derived classes the std::list itself for operations not forwarded here. Ownership stays
  // with impl_.
  List* impl() { return impl_.get(); }
  const List* impl() const { return impl_.get(); }

 private:
  std::unique_ptr<List> impl_;
};

using CBlobList = CDllList<CBlob>;

}  // namespace Tessarin

#endif

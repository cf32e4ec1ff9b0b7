/*
 * Exercises the byte blob and the linked list that holds blobs or plain values. Text flattens a
 * blob list into a string such as "a,c,d,", so order and content are checked in one comparison.
 * The list tests concentrate on which iterators stay usable and on copies not sharing elements.
 */
#include <gtest/gtest.h>

#include <string>

#include "tessarin/base/DllList.h"
#include "tessarin/base/Error.h"

namespace {

using Tessarin::CBlob;
using Tessarin::CBlobList;
using Tessarin::CDllList;

CBlob B(const std::string& s) { return CBlob(reinterpret_cast<const BYTE*>(s.data()), static_cast<DWORD>(s.size())); }

std::string Text(const CBlobList& list) {
  std::string out;
  for (const CBlob& b : list) out += std::string(reinterpret_cast<const char*>(b.pbData()), b.cbData()) + ",";
  return out;
}

TEST(CBlob, ResizeKeepsPrefixAndHexNeedsZeroFlags) {
  CBlob b = B("\x01\xAB\xFF");
  // Growing fills with zero bytes. Shrinking to two then leaves 01 AB, which reverse turns into AB
  // 01.
  b.resize_to(5);
  EXPECT_EQ(b.writeToHexString(0).str(), "01ABFF0000");
  b.resize_to(2);
  b.reverse();
  EXPECT_EQ(b.writeToHexString(0).str(), "AB01");
  EXPECT_THROW(b.writeToHexString(1), Tessarin::CHResultException);
  EXPECT_EQ(CBlob().pbData(), nullptr);
  // A null pointer gives an empty blob whatever the length says.
  EXPECT_TRUE(CBlob(nullptr, 4) == CBlob());
  // Bytes are compared first and a prefix sorts before the longer blob; length alone does not
  // decide, as the next line shows.
  EXPECT_TRUE(B("ab") < B("abc"));
  EXPECT_FALSE(B("b") < B("abc"));
}

TEST(CDllList, KeepsOrderEraseReturnsNextAndCopiesAreDeep) {
  CBlobList list;
  for (const char* s : {"a", "b", "c", "d"}) list.push_back(B(s));
  auto it = list.begin();
  ++it;
  // The iterator to b is no longer valid after the erase, so the loop position must come from the
  // return value.
  it = list.erase(it);  // removes b
  EXPECT_EQ(it->cbData(), 1u);
  EXPECT_EQ(*it, B("c"));
  CBlobList copy = list;
  copy.front().reverse();
  copy.front() = B("x");
  EXPECT_EQ(Text(list), "a,c,d,");
  EXPECT_EQ(Text(copy), "x,c,d,");
  auto post = list.begin();
  EXPECT_EQ(*post++, B("a"));
  EXPECT_EQ(*post, B("c"));
  list.erase(list.begin(), list.end());
  EXPECT_TRUE(list.empty());
  copy.clear();
  EXPECT_EQ(copy.size(), 0u);
}

TEST(CDllList, SelfAssignmentMoveAndSwap) {
  CDllList<int> a, b;
  a.push_back(1);
  a.push_back(2);
  b.push_back(9);
  CDllList<int>& alias = a;
  a = alias;
  EXPECT_EQ(a.size(), 2u);

  auto first = a.begin();  // keeps pointing at the element 1 across the swap
  a.swap(b);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(*first, 1);
  EXPECT_EQ(first, b.begin());

  CDllList<int> moved(std::move(b));
  EXPECT_EQ(moved.size(), 2u);
  EXPECT_TRUE(b.empty());  // moved-from lists stay usable
  b.push_back(3);
  EXPECT_EQ(b.back(), 3);

  CDllList<int>::const_iterator c = moved.begin();
  CDllList<int>::iterator copyOfIt;
  {
    CDllList<int>::iterator original = moved.begin();
    // The copied iterator must keep working after the one it came from is destroyed.
    copyOfIt = original;
  }
  EXPECT_EQ(*copyOfIt, 1);
  EXPECT_TRUE(c == moved.begin());
  EXPECT_EQ(*moved.rbegin(), 2);
  // Appends two sevens, giving 1, 2, 7, 7; the resize then adds one element with the value 0.
  moved.insert(moved.end(), 2, 7);
  moved.resize(5);
  EXPECT_EQ(moved.size(), 5u);
  EXPECT_EQ(moved.back(), 0);
}

}  // namespace

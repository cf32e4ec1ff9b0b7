// The CAdES reference types as values: deep copies, owned optional members, the lists' copy, swap and iterators.
#include <gtest/gtest.h>

#include "cades/CadesReferences.h"

namespace {

using namespace Tessarin;
using namespace Tessarin::PKI::CAdES;

ASN1::CBigInteger Number(BYTE value) {
  ASN1::CBigInteger n;
  n.put_value(CBlob(&value, 1));
  return n;
}

TEST(CadesReferences, OptionalMembersAreIndependentCopies) {
  CCrlIdentifier id;
  EXPECT_EQ(id.get_crlNumber(), nullptr);
  ASN1::CBigInteger seven = Number(7);
  id.put_crlNumber(&seven);
  // Changing the source after the call must not reach the stored number, which stays 7.
  seven = Number(8);
  ASSERT_NE(id.get_crlNumber(), nullptr);
  EXPECT_EQ(id.get_crlNumber()->get_value(), Number(7).get_value());
  id.put_crlNumber(id.get_crlNumber());  // its own value: copied before the old one goes
  EXPECT_EQ(id.get_crlNumber()->get_value(), Number(7).get_value());

  CCrlValidatedID validated;
  validated.put_crlIdentifier(&id);
  validated.ignoreName = true;
  CCrlValidatedID copy = validated;
  // Passing null removes the optional member. The number inside `copy` has to survive this, which
  // a shared pointer to the same identifier would not allow.
  id.put_crlNumber(nullptr);
  EXPECT_EQ(id.get_crlNumber(), nullptr);
  ASSERT_NE(copy.get_crlIdentifier(), nullptr);
  ASSERT_NE(copy.get_crlIdentifier()->get_crlNumber(), nullptr);
  EXPECT_TRUE(copy.ignoreName);
  // Different addresses show that copying the outer object duplicated the identifier it owns.
  EXPECT_NE(copy.get_crlIdentifier(), validated.get_crlIdentifier());

  CCrlOcspRef ref;
  CCRLListID crls;
  crls.push_back(copy);
  ref.put_crlids(&crls);
  const CCrlOcspRef refCopy = ref;
  // An absent member stays null in the copy and does not become an empty list.
  EXPECT_EQ(refCopy.get_ocspids(), nullptr);
  ASSERT_NE(refCopy.get_crlids(), nullptr);
  EXPECT_EQ(refCopy.get_crlids()->size(), 1u);
}

TEST(CadesLists, CopySwapAndIteratorsBehaveAsValues) {
  CCompleteRevocationRefs a, b;
  a.push_back(CCrlOcspRef());
  a.push_back(CCrlOcspRef());
  b.push_back(CCrlOcspRef());
  const CCompleteRevocationRefs& self = a;
  // Self-assignment: clearing the target before reading the source would leave 0 elements and not
  // 2.
  a = self;
  EXPECT_EQ(a.size(), 2u);

  auto first = a.begin();
  const CCrlOcspRef* element = &*first;
  // Swapping exchanges the elements without copying them, so iterators and addresses taken before
  // stay valid and follow their element into the other list.
  a.swap(b);
  EXPECT_EQ(a.size(), 1u);
  EXPECT_EQ(b.size(), 2u);
  EXPECT_EQ(&*first, element);  // still the same element, now in b
  EXPECT_TRUE(first == b.begin());

  CCompleteRevocationRefs::iterator copied;
  {
    auto original = b.begin();
    // The assigned iterator must go on working after the one it was copied from is destroyed.
    copied = original;
  }
  EXPECT_EQ(&*copied, element);

  COcspListID ocsp;
  // Growing the list creates default elements, and each of the three must start with ignoreName
  // false to be counted.
  ocsp.resize(3);
  int n = 0;
  for (const COcspResponsesID& id : ocsp) n += id.ignoreName ? 0 : 1;
  EXPECT_EQ(n, 3);
}

}  // namespace

/*
 * Checks who owns what in variants and safe arrays, and how values convert between types.
 * CountedObject makes ownership visible: each holder adds one reference, so the expected counts
 * can be followed line by line. Texts and arrays are checked by pointer instead, since a real copy
 * must have a different address. The array tests also cover index bounds, locking and refused
 * shapes.
 */
#include <gtest/gtest.h>

#include <cmath>

#include "platform/com/dispatch.h"
#include "platform/com/safearray.h"
#include "platform/com/variant.h"

namespace {

// Counts its references; answers IUnknown only.
struct CountedObject : IUnknown {
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = iid == IID_IUnknown ? this : nullptr;
    if (*object == nullptr) return E_NOINTERFACE;
    AddRef();
    return S_OK;
  }
  ULONG AddRef() override { return ++references; }
  // Does not delete at zero, so the object can live on the stack and its count can be read after
  // the last holder is gone.
  ULONG Release() override { return --references; }
  ULONG references = 1;
};

TEST(VariantTest, ClearAndCopyOwnTextsInterfacesAndArrays) {
  CountedObject object;
  {
    ZrCOM::Variant holding(static_cast<IUnknown*>(&object));
    EXPECT_EQ(object.references, 2u);
    ZrCOM::Variant copy = holding;
    EXPECT_EQ(object.references, 3u);
    // Clear releases the reference at once and leaves the variant empty, so its destructor has
    // nothing left to release.
    copy.Clear();
    EXPECT_EQ(copy.Type(), VT_EMPTY);
    EXPECT_EQ(object.references, 2u);
  }
  EXPECT_EQ(object.references, 1u);

  // Deep copies of a text and of an array of texts (ASan reports any leak or double free).
  ZrCOM::Variant text(u"cube");
  VARIANT raw;
  // VariantCopy clears its destination before writing, so an uninitialized type field could make
  // it free garbage.
  VariantInit(&raw);
  ASSERT_EQ(VariantCopy(&raw, &text.Get()), S_OK);
  EXPECT_NE(raw.bstrVal, text.Get().bstrVal);
  EXPECT_EQ(ZrCOM::BstrView(raw.bstrVal), u"cube");
  EXPECT_EQ(VariantClear(&raw), S_OK);

  SAFEARRAY* array = SafeArrayCreateVector(VT_BSTR, 0, 2);
  LONG index = 1;
  // The array stores its own copy of the string, because text still owns and later frees the
  // original. Element 0 is left unset.
  ASSERT_EQ(SafeArrayPutElement(array, &index, text.Get().bstrVal), S_OK);
  // The variant takes the array over, so the test must not destroy it as well.
  ZrCOM::Variant arrayValue = ZrCOM::Variant::FromArray(array);
  EXPECT_EQ(arrayValue.Type(), VT_ARRAY | VT_BSTR);
  ZrCOM::Variant arrayCopy = arrayValue;
  EXPECT_NE(arrayCopy.Get().parray, array);

  // A by-reference variant owns nothing.
  LONG number = 7;
  VARIANT reference;
  reference.vt = VT_BYREF | VT_I4;
  reference.plVal = &number;
  ZrCOM::Variant value;
  // Follows the pointer and drops VT_BYREF, so the result is a plain VT_I4 holding 7.
  ASSERT_EQ(VariantCopyInd(value.Receive(), &reference), S_OK);
  EXPECT_EQ(value.Type(), VT_I4);
  EXPECT_EQ(value.Get().lVal, 7);
  EXPECT_EQ(VariantClear(&reference), S_OK);

  VARIANT bad;
  bad.vt = 0x0FFF;
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
  EXPECT_EQ(VariantCopy(&raw, &bad), DISP_E_BADVARTYPE);
}

TEST(VariantTest, ChangeTypeConvertsNumbersAndText) {
  // One field serves all the targets: numbers are compared as doubles, and for text only the
  // length is checked, so -12 becomes "-12" with length 3.
  struct Case {
    ZrCOM::Variant from;
    VARTYPE to;
    HRESULT result;
    double expected;  // the number (or the text's length for VT_BSTR) after conversion
  };
  // Range is checked against the target type: 70000 exceeds the 32767 limit of VT_I2, while
  // 4000000000 is too big for a signed 32-bit value but fits VT_I8. An empty variant converts to 0
  // or to an empty text, yet an empty text is no number and gives a type mismatch. Text with
  // digits that are merely too large reports overflow instead.
  const Case cases[] = {
      {ZrCOM::Variant(int16_t{-3}), VT_I4, S_OK, -3},
      {ZrCOM::Variant(int32_t{70000}), VT_I2, DISP_E_OVERFLOW, 0},
      {ZrCOM::Variant(int32_t{-1}), VT_UI4, DISP_E_OVERFLOW, 0},
      {ZrCOM::Variant(uint32_t{4000000000u}), VT_I8, S_OK, 4000000000.0},
      {ZrCOM::Variant(2.5), VT_I4, S_OK, 2},  // half to even
      {ZrCOM::Variant(3.5), VT_I4, S_OK, 4},
      {ZrCOM::Variant(1e300), VT_I8, DISP_E_OVERFLOW, 0},
      {ZrCOM::Variant(u" 42 "), VT_I4, S_OK, 42},
      {ZrCOM::Variant(u"-1.5e2"), VT_R8, S_OK, -150},
      {ZrCOM::Variant(u"12abc"), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {ZrCOM::Variant(u""), VT_I4, DISP_E_TYPEMISMATCH, 0},
      {ZrCOM::Variant(u"99999999999"), VT_I4, DISP_E_OVERFLOW, 0},
      {ZrCOM::Variant(u"True"), VT_BOOL, S_OK, VARIANT_TRUE},
      {ZrCOM::Variant(int32_t{-12}), VT_BSTR, S_OK, 3},
      {ZrCOM::Variant(), VT_I4, S_OK, 0},
      {ZrCOM::Variant(), VT_BSTR, S_OK, 0},
      {ZrCOM::Variant::Date(45000.5), VT_BSTR, DISP_E_TYPEMISMATCH, 0},
      {ZrCOM::Variant::Date(45000.5), VT_R8, S_OK, 45000.5},
  };
  for (const Case& c : cases) {
    ZrCOM::Variant converted;
    const HRESULT hr = VariantChangeType(converted.Receive(), &c.from.Get(), 0, c.to);
    ASSERT_EQ(hr, c.result) << "from " << c.from.Type() << " to " << c.to;
    // A failed conversion must leave the destination empty, so there is no value to compare.
    if (FAILED(hr)) {
      EXPECT_EQ(converted.Type(), VT_EMPTY);
      continue;
    }
    ASSERT_EQ(converted.Type(), c.to);
    // The copy is what gets converted to a double, so converted keeps the type and value under
    // test.
    ZrCOM::Variant asDouble = converted;
    if (c.to == VT_BSTR) {
      EXPECT_EQ(SysStringLen(converted.Get().bstrVal), c.expected);
    } else {
      ASSERT_EQ(asDouble.ChangeType(VT_R8), S_OK);
      EXPECT_EQ(asDouble.Get().dblVal, c.expected);
    }
  }

  ZrCOM::Variant inPlace(int32_t{-12});
  ASSERT_EQ(inPlace.ChangeType(VT_BSTR), S_OK);
  EXPECT_EQ(ZrCOM::BstrView(inPlace.Get().bstrVal), u"-12");
  ZrCOM::Variant truth(true);
  // The flag asks for the word rather than a number.
  ASSERT_EQ(truth.ChangeType(VT_BSTR, VARIANT_ALPHABOOL), S_OK);
  EXPECT_EQ(ZrCOM::BstrView(truth.Get().bstrVal), u"True");
}

TEST(SafeArrayTest, BoundsAndElements) {
  // Three elements from -2 upward give the valid indices -2, -1 and 0.
  SAFEARRAY* array = SafeArrayCreateVector(VT_I4, -2, 3);
  ASSERT_NE(array, nullptr);
  LONG lower = 0;
  LONG upper = 0;
  EXPECT_EQ(SafeArrayGetLBound(array, 1, &lower), S_OK);
  EXPECT_EQ(SafeArrayGetUBound(array, 1, &upper), S_OK);
  EXPECT_EQ(lower, -2);
  EXPECT_EQ(upper, 0);
  // Dimensions are numbered from 1, and this array has just one.
  EXPECT_EQ(SafeArrayGetUBound(array, 2, &upper), DISP_E_BADINDEX);
  // These are the nearest indices outside the bounds, one on each side.
  for (LONG index : {-3L, 1L}) {
    LONG value = 5;
    EXPECT_EQ(SafeArrayPutElement(array, &index, &value), DISP_E_BADINDEX) << index;
    EXPECT_EQ(SafeArrayGetElement(array, &index, &value), DISP_E_BADINDEX) << index;
  }
  LONG index = 0;
  LONG value = 6;
  ASSERT_EQ(SafeArrayPutElement(array, &index, &value), S_OK);
  void* data = nullptr;
  ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
  // The raw data starts at the lower bound, so index 0 is slot 0 - (-2) = 2.
  EXPECT_EQ(static_cast<LONG*>(data)[2], 6);
  // SafeArrayAccessData locks the array, and destruction is refused until the matching unaccess
  // call. The second unaccess has no lock left to undo.
  EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
  EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
  EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(array), S_OK);

  SAFEARRAY* empty = SafeArrayCreateVector(VT_UI1, 0, 0);
  ASSERT_EQ(SafeArrayGetUBound(empty, 1, &upper), S_OK);
  // The upper bound is lower + count - 1, which gives -1 for no elements.
  EXPECT_EQ(upper, -1);
  EXPECT_EQ(SafeArrayDestroy(empty), S_OK);

  EXPECT_EQ(SafeArrayCreateVector(VT_I4, 0x7FFFFFFF, 2), nullptr);  // upper index beyond LONG
  EXPECT_EQ(SafeArrayCreateVector(VT_EMPTY, 0, 1), nullptr);
  // Each bound is a count followed by a lower index. Both are valid, so the refusal is about
  // having two dimensions.
  const SAFEARRAYBOUND twoDims[2] = {{1, 0}, {1, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, twoDims), nullptr);
}

TEST(SafeArrayTest, ElementsAreOwnedByTheArray) {
  CountedObject object;
  SAFEARRAY* unknowns = SafeArrayCreateVector(VT_UNKNOWN, 0, 2);
  LONG index = 0;
  // Interface elements are passed as the pointer itself, whereas the LONG above was passed by
  // address.
  ASSERT_EQ(SafeArrayPutElement(unknowns, &index, static_cast<IUnknown*>(&object)), S_OK);
  ASSERT_EQ(SafeArrayPutElement(unknowns, &index, static_cast<IUnknown*>(&object)), S_OK);  // the old one is released
  // The first put raises the count from 1 to 2. The second adds a reference and releases the one
  // it replaces, so it stays at 2.
  EXPECT_EQ(object.references, 2u);
  IUnknown* got = nullptr;
  ASSERT_EQ(SafeArrayGetElement(unknowns, &index, &got), S_OK);
  EXPECT_EQ(object.references, 3u);
  // SafeArrayGetElement hands out a reference of its own, which the caller has to release.
  got->Release();

  SAFEARRAY* variants = SafeArrayCreateVector(VT_VARIANT, 0, 1);
  ZrCOM::Variant element(static_cast<IUnknown*>(&object));
  // A plain struct copy shares the pointer without counting it. Ownership stays with element, so
  // elementCopy must not be cleared.
  VARIANT elementCopy = element.Get();
  ASSERT_EQ(SafeArrayPutElement(variants, &index, &elementCopy), S_OK);
  // One reference each belongs to the test, the unknowns array, element and the variants array.
  EXPECT_EQ(object.references, 4u);
  EXPECT_EQ(SafeArrayDestroy(variants), S_OK);
  EXPECT_EQ(SafeArrayDestroy(unknowns), S_OK);
  EXPECT_EQ(object.references, 2u);  // the test's own and `element`'s
}

}  // namespace

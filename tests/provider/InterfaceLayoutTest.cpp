/*
 * Checks that the interface declarations the provider compiles against match the published Windows
 * ones, since COM callers reach methods through vtable slots and find interfaces by GUID. The
 * first test reads the slot index out of each method's member pointer and compares it with the
 * published position. The second parses each published GUID text and compares it with the declared
 * constant.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "provider/CredentialProviderInterfaces.h"

namespace {

// Under the Itanium C++ ABI, which MinGW g++ uses, a pointer to a virtual member function holds
// 1 + the method's byte offset in the vtable in its first word.
template <typename Member>
std::ptrdiff_t vtableSlot(Member member) {
    // A member pointer under this ABI is a function word plus a this-adjustment word; any other
    // size means the decoding below does not apply.
    static_assert(sizeof(Member) == 2 * sizeof(std::uintptr_t));
    std::uintptr_t words[2];
    // Copying the bytes out is the way to see the words, since a member pointer cannot be cast to
    // an integer.
    std::memcpy(words, &member, sizeof(words));
    // Vtable entries are eight bytes apart, so an offset is a multiple of eight and 1 + offset
    // leaves a remainder of one; a non-virtual member's word holds a function address instead.
    EXPECT_EQ(words[0] % 8, 1u) << "not a virtual member";
    // Example: a method in slot 3 sits at byte offset 24, so the word holds 25 and (25 - 1) / 8
    // gives 3 back.
    return static_cast<std::ptrdiff_t>((words[0] - 1) / 8);
}

// One method's name for the failure message, the slot its pointer decodes to, and the slot the
// published interface gives it.
struct SlotCase {
    const char* name;
    std::ptrdiff_t actual;
    std::ptrdiff_t expected;
};

// Each expected slot is the method's zero-based position in the published vtable.
TEST(InterfaceLayout, EveryMethodSitsInItsPublishedSlot) {
    using ICP = ICredentialProvider;
    using ICPC = ICredentialProviderCredential;
    using ICPC2 = ICredentialProviderCredential2;
    using ICPFO = ICredentialProviderCredentialWithFieldOptions;
    using ICPE = ICredentialProviderEvents;
    using ICPCE = ICredentialProviderCredentialEvents;
    using ICPSUA = ICredentialProviderSetUserArray;
    using ICPUA = ICredentialProviderUserArray;
    using ICPU = ICredentialProviderUser;
    // IUnknown also declares a template overload of QueryInterface.
    const auto queryInterface = static_cast<HRESULT (STDMETHODCALLTYPE IUnknown::*)(REFIID, void**)>(
        &IUnknown::QueryInterface);
    // Slots 0 to 2 are IUnknown's in every interface, so each interface's own methods start at 3;
    // ICredentialProviderCredential2 extends ICredentialProviderCredential, so its inherited
    // ReportResult keeps slot 19 and its new GetUserSid takes 20.
    const SlotCase cases[] = {
        {"IUnknown::QueryInterface", vtableSlot(queryInterface), 0},
        {"IUnknown::AddRef", vtableSlot(&ICP::AddRef), 1},
        {"IUnknown::Release", vtableSlot(&ICP::Release), 2},

        {"ICredentialProvider::SetUsageScenario", vtableSlot(&ICP::SetUsageScenario), 3},
        {"ICredentialProvider::SetSerialization", vtableSlot(&ICP::SetSerialization), 4},
        {"ICredentialProvider::Advise", vtableSlot(&ICP::Advise), 5},
        {"ICredentialProvider::UnAdvise", vtableSlot(&ICP::UnAdvise), 6},
        {"ICredentialProvider::GetFieldDescriptorCount", vtableSlot(&ICP::GetFieldDescriptorCount), 7},
        {"ICredentialProvider::GetFieldDescriptorAt", vtableSlot(&ICP::GetFieldDescriptorAt), 8},
        {"ICredentialProvider::GetCredentialCount", vtableSlot(&ICP::GetCredentialCount), 9},
        {"ICredentialProvider::GetCredentialAt", vtableSlot(&ICP::GetCredentialAt), 10},

        {"ICredentialProviderCredential::Advise", vtableSlot(&ICPC::Advise), 3},
        {"ICredentialProviderCredential::UnAdvise", vtableSlot(&ICPC::UnAdvise), 4},
        {"ICredentialProviderCredential::SetSelected", vtableSlot(&ICPC::SetSelected), 5},
        {"ICredentialProviderCredential::SetDeselected", vtableSlot(&ICPC::SetDeselected), 6},
        {"ICredentialProviderCredential::GetFieldState", vtableSlot(&ICPC::GetFieldState), 7},
        {"ICredentialProviderCredential::GetStringValue", vtableSlot(&ICPC::GetStringValue), 8},
        {"ICredentialProviderCredential::GetBitmapValue", vtableSlot(&ICPC::GetBitmapValue), 9},
        {"ICredentialProviderCredential::GetCheckboxValue", vtableSlot(&ICPC::GetCheckboxValue), 10},
        {"ICredentialProviderCredential::GetSubmitButtonValue", vtableSlot(&ICPC::GetSubmitButtonValue), 11},
        {"ICredentialProviderCredential::GetComboBoxValueCount", vtableSlot(&ICPC::GetComboBoxValueCount), 12},
        {"ICredentialProviderCredential::GetComboBoxValueAt", vtableSlot(&ICPC::GetComboBoxValueAt), 13},
        {"ICredentialProviderCredential::SetStringValue", vtableSlot(&ICPC::SetStringValue), 14},
        {"ICredentialProviderCredential::SetCheckboxValue", vtableSlot(&ICPC::SetCheckboxValue), 15},
        {"ICredentialProviderCredential::SetComboBoxSelectedValue",
         vtableSlot(&ICPC::SetComboBoxSelectedValue), 16},
        {"ICredentialProviderCredential::CommandLinkClicked", vtableSlot(&ICPC::CommandLinkClicked), 17},
        {"ICredentialProviderCredential::GetSerialization", vtableSlot(&ICPC::GetSerialization), 18},
        {"ICredentialProviderCredential::ReportResult", vtableSlot(&ICPC::ReportResult), 19},
        {"ICredentialProviderCredential2::ReportResult", vtableSlot(&ICPC2::ReportResult), 19},
        {"ICredentialProviderCredential2::GetUserSid", vtableSlot(&ICPC2::GetUserSid), 20},

        {"ICredentialProviderCredentialWithFieldOptions::GetFieldOptions", vtableSlot(&ICPFO::GetFieldOptions), 3},
        {"ICredentialProviderEvents::CredentialsChanged", vtableSlot(&ICPE::CredentialsChanged), 3},
        {"ICredentialProviderSetUserArray::SetUserArray", vtableSlot(&ICPSUA::SetUserArray), 3},

        {"ICredentialProviderCredentialEvents::SetFieldState", vtableSlot(&ICPCE::SetFieldState), 3},
        {"ICredentialProviderCredentialEvents::SetFieldInteractiveState",
         vtableSlot(&ICPCE::SetFieldInteractiveState), 4},
        {"ICredentialProviderCredentialEvents::SetFieldString", vtableSlot(&ICPCE::SetFieldString), 5},
        {"ICredentialProviderCredentialEvents::SetFieldCheckbox", vtableSlot(&ICPCE::SetFieldCheckbox), 6},
        {"ICredentialProviderCredentialEvents::SetFieldBitmap", vtableSlot(&ICPCE::SetFieldBitmap), 7},
        {"ICredentialProviderCredentialEvents::SetFieldComboBoxSelectedItem",
         vtableSlot(&ICPCE::SetFieldComboBoxSelectedItem), 8},
        {"ICredentialProviderCredentialEvents::DeleteFieldComboBoxItem",
         vtableSlot(&ICPCE::DeleteFieldComboBoxItem), 9},
        {"ICredentialProviderCredentialEvents::AppendFieldComboBoxItem",
         vtableSlot(&ICPCE::AppendFieldComboBoxItem), 10},
        {"ICredentialProviderCredentialEvents::SetFieldSubmitButton", vtableSlot(&ICPCE::SetFieldSubmitButton), 11},
        {"ICredentialProviderCredentialEvents::OnCreatingWindow", vtableSlot(&ICPCE::OnCreatingWindow), 12},

        {"ICredentialProviderUserArray::SetProviderFilter", vtableSlot(&ICPUA::SetProviderFilter), 3},
        {"ICredentialProviderUserArray::GetAccountOptions", vtableSlot(&ICPUA::GetAccountOptions), 4},
        {"ICredentialProviderUserArray::GetCount", vtableSlot(&ICPUA::GetCount), 5},
        {"ICredentialProviderUserArray::GetAt", vtableSlot(&ICPUA::GetAt), 6},

        {"ICredentialProviderUser::GetSid", vtableSlot(&ICPU::GetSid), 3},
        {"ICredentialProviderUser::GetProviderID", vtableSlot(&ICPU::GetProviderID), 4},
        {"ICredentialProviderUser::GetStringValue", vtableSlot(&ICPU::GetStringValue), 5},
        {"ICredentialProviderUser::GetValue", vtableSlot(&ICPU::GetValue), 6},
    };
    // EXPECT rather than ASSERT, so one run reports every misplaced method, not only the first.
    for (const auto& slot : cases) {
        EXPECT_EQ(slot.actual, slot.expected) << slot.name;
    }
}

struct GuidCase {
    const char* name;
    // A reference to the declared constant itself, so the test compares the very object the
    // provider links with.
    const GUID& value;
    const wchar_t* text;
};

TEST(InterfaceLayout, EveryIdentifierHasItsPublishedValue) {
    // Besides the interface ids, the class factory id and the two field GUIDs for the provider's
    // logo and label are checked.
    const GuidCase cases[] = {
        {"ICredentialProvider", IID_ICredentialProvider, L"{d27c3481-5a1c-45b2-8aaa-c20ebbe8229e}"},
        {"ICredentialProviderCredential", IID_ICredentialProviderCredential,
         L"{63913a93-40c1-481a-818d-4072ff8c70cc}"},
        {"ICredentialProviderCredential2", IID_ICredentialProviderCredential2,
         L"{fd672c54-40ea-4d6e-9b49-cfb1a7507bd7}"},
        {"ICredentialProviderCredentialWithFieldOptions", IID_ICredentialProviderCredentialWithFieldOptions,
         L"{dbc6fb30-c843-49e3-a645-573e6f39446a}"},
        {"ICredentialProviderEvents", IID_ICredentialProviderEvents, L"{34201e5a-a787-41a3-a5a4-bd6dcf2a854e}"},
        {"ICredentialProviderCredentialEvents", IID_ICredentialProviderCredentialEvents,
         L"{fa6fa76b-66b7-4b11-95f1-86171118e816}"},
        {"ICredentialProviderSetUserArray", IID_ICredentialProviderSetUserArray,
         L"{095c1484-1c0c-4388-9c6d-500e61bf84bd}"},
        {"ICredentialProviderUserArray", IID_ICredentialProviderUserArray,
         L"{90c119ae-0f18-4520-a1f1-114366a40fe8}"},
        {"ICredentialProviderUser", IID_ICredentialProviderUser, L"{13793285-3ea6-40fd-b420-15f47da41fbb}"},
        {"IUnknown", IID_IUnknown, L"{00000000-0000-0000-c000-000000000046}"},
        {"IClassFactory", IID_IClassFactory, L"{00000001-0000-0000-c000-000000000046}"},
        {"CPFG_CREDENTIAL_PROVIDER_LOGO", CPFG_CREDENTIAL_PROVIDER_LOGO, L"{2d837775-f6cd-464e-a745-482fd0b47493}"},
        {"CPFG_CREDENTIAL_PROVIDER_LABEL", CPFG_CREDENTIAL_PROVIDER_LABEL,
         L"{286bbff3-bad4-438f-b007-79b7267c3d48}"},
    };
    for (const auto& guid : cases) {
        GUID expected{};
        // IIDFromString parses the braced text; ASSERT ends the test on a text that fails to
        // parse, as comparing against a zero GUID would then say nothing.
        ASSERT_EQ(IIDFromString(guid.text, &expected), S_OK) << guid.name;
        // IsEqualGUID compares all sixteen bytes, so a single wrong field or byte order in the
        // declaration fails.
        EXPECT_TRUE(IsEqualGUID(guid.value, expected)) << guid.name;
    }
}

}  // namespace

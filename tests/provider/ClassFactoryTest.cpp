/*
 * Checks the provider module's COM entry points. DllGetClassObject hands out a factory only for
 * the provider's class; the factory's CreateInstance makes a new provider with its interfaces each
 * time but refuses aggregation; and only LockServer decides what DllCanUnloadNow answers. Each
 * test gets its factory through DllGetClassObject and expects its last Release to bring the count
 * to zero.
 */
#include <gtest/gtest.h>

#include <objbase.h>

#include "provider/CredentialProviderInterfaces.h"
#include "provider/ProviderClassFactory.h"
#include "provider/ProviderClassId.h"
#include "tests/provider/FakeLogonUi.h"

namespace {

// Parses the provider's class id text. A parse failure is reported, but the test goes on with a
// zeroed id.
CLSID providerClassId() {
    CLSID classId{};
    EXPECT_EQ(CLSIDFromString(kProviderClassIdText, &classId), S_OK);
    return classId;
}

IClassFactory* classFactory() {
    void* factory = nullptr;
    EXPECT_EQ(DllGetClassObject(providerClassId(), IID_IClassFactory, &factory), S_OK);
    return static_cast<IClassFactory*>(factory);
}

TEST(ClassFactory, IsHandedOutForTheProviderClassOnly) {
    CLSID passwordProvider{};
    ASSERT_EQ(CLSIDFromString(L"{60b78e88-ead8-445c-9cfd-0b87f74ea6cd}", &passwordProvider), S_OK);
    const struct {
        const char* name;
        CLSID classId;
        const IID& interfaceId;
        HRESULT result;
    } cases[] = {
        {"IClassFactory of the provider", providerClassId(), IID_IClassFactory, S_OK},
        {"IUnknown of the provider", providerClassId(), IID_IUnknown, S_OK},
        {"ICredentialProvider of the factory", providerClassId(), IID_ICredentialProvider, E_NOINTERFACE},
        {"another class", passwordProvider, IID_IClassFactory, CLASS_E_CLASSNOTAVAILABLE},
        {"the null class", CLSID_NULL, IID_IUnknown, CLASS_E_CLASSNOTAVAILABLE},
    };
    for (const auto& request : cases) {
        // Starts as a non-null marker, so a failing call that leaves the output untouched is
        // caught by the null check below.
        void* object = reinterpret_cast<void*>(1);
        EXPECT_EQ(DllGetClassObject(request.classId, request.interfaceId, &object), request.result) << request.name;
        if (request.result != S_OK) {
            EXPECT_EQ(object, nullptr) << request.name;
            continue;
        }
        ASSERT_NE(object, nullptr) << request.name;
        auto* unknown = static_cast<IUnknown*>(object);
        // AddRef returning 2 shows the call handed out exactly one reference; the two releases
        // then bring the count back to zero.
        EXPECT_EQ(unknown->AddRef(), 2u) << request.name << ": one reference after the call";
        EXPECT_EQ(unknown->Release(), 1u) << request.name;
        EXPECT_EQ(unknown->Release(), 0u) << request.name;
    }
}

TEST(ClassFactory, CreatesProvidersWithTheirInterfacesButNoAggregate) {
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);

    FakeEvents outer;
    void* object = reinterpret_cast<void*>(1);
    EXPECT_EQ(factory->CreateInstance(&outer, IID_IUnknown, &object), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(object, nullptr);
    // The outer object's count stays at 1, so the refused aggregation kept no reference to it.
    EXPECT_EQ(outer.references, 1);

    const struct {
        const char* name;
        const IID& interfaceId;
        HRESULT result;
    } cases[] = {
        {"ICredentialProvider", IID_ICredentialProvider, S_OK},
        {"ICredentialProviderSetUserArray", IID_ICredentialProviderSetUserArray, S_OK},
        {"IUnknown", IID_IUnknown, S_OK},
        {"IClassFactory", IID_IClassFactory, E_NOINTERFACE},
        {"ICredentialProviderCredential", IID_ICredentialProviderCredential, E_NOINTERFACE},
    };
    for (const auto& request : cases) {
        object = reinterpret_cast<void*>(1);
        EXPECT_EQ(factory->CreateInstance(nullptr, request.interfaceId, &object), request.result) << request.name;
        // The output must be non-null exactly when the call succeeds, and null on every refusal.
        EXPECT_EQ(object != nullptr, request.result == S_OK) << request.name;
    }

    // Each provider is a new object.
    void* first = nullptr;
    void* second = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProvider, &first), S_OK);
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProvider, &second), S_OK);
    EXPECT_NE(first, second);
    // The factory's release returns 0 while providers it made are still alive, so providers hold
    // no reference to the factory.
    EXPECT_EQ(factory->Release(), 0u);
}

TEST(ClassFactory, LockServerAloneKeepsTheModuleLoaded) {
    IClassFactory* factory = classFactory();
    ASSERT_NE(factory, nullptr);
    void* provider = nullptr;
    ASSERT_EQ(factory->CreateInstance(nullptr, IID_ICredentialProvider, &provider), S_OK);
    EXPECT_EQ(DllCanUnloadNow(), S_OK) << "a live provider does not lock the module";

    const struct {
        BOOL lock;
        HRESULT canUnload;
    } steps[] = {
        {TRUE, S_FALSE}, {TRUE, S_FALSE}, {FALSE, S_FALSE}, {FALSE, S_OK},
        // Unbalanced: the count goes below zero and the module stays unloadable.
        {FALSE, S_OK}, {TRUE, S_OK}, {TRUE, S_FALSE}, {FALSE, S_OK},
    };
    int step = 0;
    // Trace of the lock count: 1 and 2 keep the module, 1 still keeps it, and 0 lets it unload. It
    // then falls to -1, rises to 0, and both still unload; 1 keeps the module again, and 0 lets it
    // unload.
    for (const auto& lock : steps) {
        EXPECT_EQ(factory->LockServer(lock.lock), S_OK) << step;
        EXPECT_EQ(DllCanUnloadNow(), lock.canUnload) << step;
        ++step;
    }
    EXPECT_EQ(factory->Release(), 0u);
}

}  // namespace

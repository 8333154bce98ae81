#include <dlfcn.h>
#include <gtest/gtest.h>
#include <string>

namespace
{

using ProbeFn = void* (*)();

struct Loaded
{
    void* handle = nullptr;
    void* singleton = nullptr;
};

Loaded load(const char* name)
{
    Loaded l;
    std::string path = std::string(PROBE_DIR) + "/lib" + name + ".so";
    // RTLD_GLOBAL is the hostile case: later images would bind to it.
    l.handle = dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (l.handle == nullptr)
        ADD_FAILURE() << dlerror();
    else if (auto fn = reinterpret_cast<ProbeFn>(dlsym(l.handle, "velka_probe_singleton")))
        l.singleton = fn();
    return l;
}

} // namespace

TEST(ImageSeparation, EachImageHasItsOwnTraceLogger)
{
    Loaded a = load("velka_probe_A");
    Loaded b = load("velka_probe_B");
    ASSERT_NE(a.singleton, nullptr);
    ASSERT_NE(b.singleton, nullptr);
    EXPECT_NE(a.singleton, b.singleton);
    // Each image keeps answering with its own.
    auto fn = reinterpret_cast<ProbeFn>(dlsym(a.handle, "velka_probe_singleton"));
    EXPECT_EQ(fn(), a.singleton);
    // Only the entry point leaves the image.
    EXPECT_EQ(dlsym(a.handle, "_ZN7CLogger11getInstanceEPKci"), nullptr);
    EXPECT_EQ(dlsym(a.handle, "_ZN7CLogger9m_pLoggerE"), nullptr);
}

TEST(ImageSeparation, NaiveLinkingWouldShareThem)
{
    Loaded c = load("naive_probe_C");
    Loaded d = load("naive_probe_D");
    ASSERT_NE(c.singleton, nullptr);
    EXPECT_EQ(c.singleton, d.singleton);
}

/*
 * Tests CGPUPipeline outside of whole frames. The format mappers and the texture and pixel-buffer
 * helpers are checked directly. The context tests check which thread the pipeline's context is
 * made, used and released on, what happens to a caller's context, and when objects a camera leaves
 * behind are deleted. The last pair of tests spawns the test binary again with OpenGL 2.1 forced,
 * to check that a pipeline without OpenGL 3 refuses all work.
 */
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <future>
#include <string_view>
#include <thread>

#include <gtest/gtest.h>

#include "GpuTestSupport.h"
#include "Vt/CVtException.h"
#include "device/SGPUSettings.h"
#include "gpu/CGPUPipeline.h"
#include "gpu/CSavedGLContext.h"
#include "support/tests/TestFolders.h"

namespace Vt::Kelvane::Testing {
namespace {

// The message of the CVtException that call throws, or "" when it throws none.
template <class Call> std::string ThrownMessage(Call call)
{
    try {
        call();
    } catch (const CVtException& e) {
        // Every exception has to come from the pipeline's own source, which it names as
        // "GPUPipeline".
        EXPECT_STREQ(e.GetFile(), "GPUPipeline");
        return e.GetMessage();
    }
    return "";
}

TEST(CGPUPipelineFormats, MapsImageFormatsToOpenGL)
{
    struct SCase
    {
        EPixelType::ID pixel;
        EDataType::ID data;
        uint32_t internal; // 0: refused
    };
    // Short and UShort both map to GL_RGB16. Int and Double are refused whatever the pixel type.
    const SCase cases[] = {
        {EPixelType::Luminance, EDataType::UByte, GL_R8},
        {EPixelType::BayerGB, EDataType::UShort, GL_R16},
        {EPixelType::BayerRG, EDataType::Float, GL_R32F},
        {EPixelType::LuminanceAlpha, EDataType::Byte, GL_RG8},
        {EPixelType::BGR, EDataType::UShort, GL_RGB16},
        {EPixelType::RGB, EDataType::Short, GL_RGB16},
        {EPixelType::BGRA, EDataType::Float, GL_RGBA32F},
        {EPixelType::Luminance, EDataType::Int, 0},
        {EPixelType::RGB, EDataType::Double, 0},
        {static_cast<EPixelType::ID>(0x1234), EDataType::UByte, 0},
    };
    for (const SCase& c : cases) {
        SCOPED_TRACE(testing::Message() << std::hex << c.pixel << " " << c.data);
        const CVtImageFormat format(4, 4, c.pixel, c.data);
        // An internal format of 0 in the table selects the check for the exception instead.
        if (c.internal != 0)
            EXPECT_EQ(CGPUPipeline::_MapVtFormatToGLInternalFormat(format), c.internal);
        else
            EXPECT_EQ(ThrownMessage([&] { CGPUPipeline::_MapVtFormatToGLInternalFormat(format); }),
                      "invalid input format");
    }
    // Only 8- and 16-bit one-channel formats have an RGB counterpart; GL_R32F is refused.
    EXPECT_EQ(CGPUPipeline::_GetColorInternalFormat(GL_R8), GLenum(GL_RGB8));
    EXPECT_EQ(CGPUPipeline::_GetColorInternalFormat(GL_R16), GLenum(GL_RGB16));
    EXPECT_EQ(ThrownMessage([] { CGPUPipeline::_GetColorInternalFormat(GL_R32F); }),
              "invalid intrenal lum format");

    EXPECT_EQ(CGPUPipeline::_MapVtPixelFormatToGLPixelFormat(EPixelType::BayerBG), GLenum(GL_RED));
    EXPECT_EQ(CGPUPipeline::_MapVtPixelFormatToGLPixelFormat(EPixelType::RGBA), GLenum(GL_RGBA));
    // BGR is refused towards GL, and GL_BGR is refused back, though the internal-format mapping
    // accepts BGR.
    EXPECT_EQ(
        ThrownMessage([] { CGPUPipeline::_MapVtPixelFormatToGLPixelFormat(EPixelType::BGR); }),
        "Unexpected Pixel Type");
    EXPECT_EQ(CGPUPipeline::_MapGLPixelFormatToVtPixelFormat(GL_LUMINANCE), EPixelType::Luminance);
    EXPECT_EQ(CGPUPipeline::_MapGLPixelFormatToVtPixelFormat(GL_RGB), EPixelType::RGB);
    EXPECT_EQ(ThrownMessage([] { CGPUPipeline::_MapGLPixelFormatToVtPixelFormat(GL_BGR); }),
              "Unexpected Pixel Type");
    // Each of the three data types has to map both ways and come back to itself.
    for (const auto& [data, type] :
         {std::pair{EDataType::UByte, GL_UNSIGNED_BYTE},
          std::pair{EDataType::UShort, GL_UNSIGNED_SHORT}, std::pair{EDataType::Float, GL_FLOAT}}) {
        EXPECT_EQ(CGPUPipeline::_MapVtDataFormatToGLDataFormat(data), GLenum(type));
        EXPECT_EQ(CGPUPipeline::_MapGLDataFormatToVtDataFormat(type), data);
    }
    EXPECT_EQ(ThrownMessage([] { CGPUPipeline::_MapVtDataFormatToGLDataFormat(EDataType::Int); }),
              "Unexpected Data Type");
    EXPECT_EQ(ThrownMessage([] { CGPUPipeline::_MapGLDataFormatToVtDataFormat(GL_INT); }),
              "Unexpected Data Type");
}

TEST(CGPUPipelineResources, RespecifiesTexturesAndBuffersOnlyOnAChange)
{
    VT_REQUIRE_EGL();
    // Gives the test a current context without a pipeline.
    const CGlTestContext context;
    SGLTexture texture;
    ASSERT_TRUE(
        CGPUPipeline::_ValidateTexture(texture, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 8, 4, false));
    const uint32_t name = texture.name;
    // Storage changed behind the record's back stays: an unchanged size and format make no call.
    glBindTexture(GL_TEXTURE_2D, name);
    glTexImage2D(GL_TEXTURE_2D, 0, GL_R8, 2, 2, 0, GL_RED, GL_UNSIGNED_BYTE, nullptr);
    EXPECT_TRUE(
        CGPUPipeline::_ValidateTexture(texture, GL_RED, GL_UNSIGNED_BYTE, GL_R8, 8, 4, false));
    GLint width = 0;
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 2);
    // A change re-specifies the same name.
    EXPECT_TRUE(
        CGPUPipeline::_ValidateTexture(texture, GL_RGB, GL_UNSIGNED_SHORT, GL_RGB16, 6, 4, false));
    EXPECT_EQ(texture.name, name);
    // Bound again before the query, since nothing is assumed about what _ValidateTexture leaves
    // bound.
    glBindTexture(GL_TEXTURE_2D, name);
    glGetTexLevelParameteriv(GL_TEXTURE_2D, 0, GL_TEXTURE_WIDTH, &width);
    EXPECT_EQ(width, 6);
    CGPUPipeline::_DeleteTexture(texture);
    EXPECT_EQ(texture.name, 0u);
    EXPECT_EQ(glIsTexture(name), GL_FALSE);

    SGLBuffer buffer;
    const CVtImageFormat format(5, 3, EPixelType::RGB, EDataType::UShort);
    CGPUPipeline::_ValidatePBOFormat(buffer, GL_PIXEL_PACK_BUFFER, format);
    // Worked size: 5 x 3 pixels of RGB at 2 bytes per channel, 6 bytes per pixel, make 90 bytes.
    EXPECT_EQ(buffer.size, 5u * 3 * 6);
    // A wrong target is refused after the name was made.
    SGLBuffer wrong;
    EXPECT_EQ(
        ThrownMessage([&] { CGPUPipeline::_ValidatePBOFormat(wrong, GL_ARRAY_BUFFER, format); }),
        "invalid buffer Type");
    // The name was made before the target was checked, so the test deletes it itself.
    EXPECT_NE(wrong.name, 0u);
    // DeleteBuffers lies above GL 1.1, so it is called through the loaded table.
    GLUtil::GL().DeleteBuffers(1, &buffer.name);
    GLUtil::GL().DeleteBuffers(1, &wrong.name);
}

// The capability probe borrows the caller's thread: a client's current context survives it.
TEST(CGPUPipelineContext, LeavesTheCallersContextCurrent)
{
    VT_REQUIRE_EGL();
    // A client context on the library's display, sharing nothing, made current on the test's
    // thread.
    CClientContext client(CEglContext::GetDisplay(), EGL_NO_CONTEXT);
    ASSERT_TRUE(client.MakeCurrent());
    // With true the constructor makes the pipeline's context and probes its capabilities right
    // here, on the caller's thread.
    CGPUPipeline pipeline(true);
    EXPECT_EQ(eglGetCurrentContext(), client.Get());
    EXPECT_TRUE(pipeline.IsGPUCapable());
    ASSERT_NE(*pipeline.GetGLContext(), nullptr);
    EXPECT_EQ(*pipeline.GetGLDeviceContext(), CEglContext::GetDisplay());
    // Released so that the second pipeline starts on a thread with no context current.
    eglMakeCurrent(CEglContext::GetDisplay(), EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    {
        CGPUPipeline second(false);
        EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
        EXPECT_EQ(*second.GetGLContext(), nullptr); // made by the processing thread
        ASSERT_TRUE(second.initGPUResources());
        EXPECT_NE(*second.GetGLContext(), nullptr);
        // A second call on an initialised pipeline also answers true.
        EXPECT_TRUE(second.initGPUResources());
    }
    // Destroying the pipeline leaves no context of its own current on the thread.
    EXPECT_EQ(eglGetCurrentContext(), EGL_NO_CONTEXT);
}

// The caller's context is taken by another thread while the library works on the caller's:
// it cannot come back, and the log says so.
TEST(CGPUPipelineContext, LogsACallersContextThatCannotComeBack)
{
    VT_REQUIRE_EGL();
    const CScopedLog log;
    const EGLDisplay display = CEglContext::GetDisplay();
    CClientContext client(display, EGL_NO_CONTEXT);
    ASSERT_TRUE(client.MakeCurrent());
    std::promise<void> done;
    std::thread other;
    {
        // Saves the thread's current context, the client's, and makes it current again when it is
        // destroyed at the closing brace. By then the other thread holds it, so that fails and is
        // logged.
        const CSavedGLContext saved;
        // Released first, because a context can be current on one thread only and the other thread
        // must take it.
        ASSERT_TRUE(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT));
        std::promise<bool> taken;
        other = std::thread([&] {
            taken.set_value(client.MakeCurrent());
            // Holds the client's context until the saved context's destructor has tried and
            // failed.
            done.get_future().wait();
            eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
        });
        EXPECT_TRUE(taken.get_future().get());
    }
    done.set_value();
    other.join();
    // The failure is logged exactly once, with the EGL error code in the message.
    EXPECT_EQ(log.Count("OpenGL: the calling thread's context cannot be made current again "
                        "(EGL error 0x3002)\n"),
              1u)
        << log.Text();
}

TEST(CGPUPipelineContext, RefusesAContextCurrentOnAnotherThread)
{
    VT_REQUIRE_EGL();
    CGPUPipeline pipeline(true);
    std::promise<bool> taken;
    std::promise<void> done;
    std::thread other([&] {
        // The bound API is per-thread EGL state, so this thread binds OpenGL before it takes the
        // pipeline's context.
        eglBindAPI(EGL_OPENGL_API);
        const EGLDisplay display = *pipeline.GetGLDeviceContext();
        taken.set_value(eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE,
                                       *pipeline.GetGLContext()) == EGL_TRUE);
        done.get_future().wait();
        eglMakeCurrent(display, EGL_NO_SURFACE, EGL_NO_SURFACE, EGL_NO_CONTEXT);
    });
    ASSERT_TRUE(taken.get_future().get());
    // While another thread holds the context, initialisation throws instead of waiting.
    EXPECT_EQ(ThrownMessage([&] { pipeline.initGPUResources(); }), "cannot make Context current");
    done.set_value();
    other.join();
    // Once the other thread has released the context, initialisation succeeds.
    EXPECT_TRUE(pipeline.initGPUResources());
}

// GL objects are made and deleted on the processing thread only; a camera that goes away on a
// client's thread leaves its textures to the next frame.
TEST(CGPUPipelineContext, DeletesCameraObjectsOnTheProcessingThread)
{
    VT_REQUIRE_EGL();
    CGPUPipeline pipeline(true);
    ASSERT_TRUE(pipeline.initGPUResources());
    SGPUSettings settings;
    settings.readBack = settings.pixelBuffer = settings.colour = true;
    // Four zero-valued offsets and slopes are enough to create the FPN texture.
    ASSERT_TRUE(
        pipeline.UploadFPNTexture(std::vector<float>(4), std::vector<float>(4), 4, settings));
    const SPlane plane = RandomPlane(4, 4, 8, 1);
    CKelvaneImage frame;
    MakeFrame(plane, 8, frame);
    CVtImage output;
    pipeline.ProcessRAWOnGPU(frame, output, settings);
    // Processing a colour frame also made the HSV lookup table in the settings.
    ASSERT_TRUE(settings.hsvLut);
    const GLuint textures[] = {settings.fpnTexture, settings.hsvLut->GetTexture()};

    std::string offThread;
    std::thread client([&] {
        // On a thread where the pipeline's context is not current, processing throws.
        // ReleaseDeviceObjects there clears the settings' handles but leaves the GL objects alive.
        offThread = ThrownMessage([&] { pipeline.ProcessRAWOnGPU(frame, output, settings); });
        pipeline.ReleaseDeviceObjects(settings);
    });
    client.join();
    EXPECT_EQ(offThread, "the pipeline's OpenGL context is not current on this thread");
    EXPECT_EQ(settings.fpnTexture, 0u);
    EXPECT_FALSE(settings.hsvLut);
    for (GLuint texture : textures)
        EXPECT_EQ(glIsTexture(texture), GL_TRUE);

    SGPUSettings other;
    other.readBack = other.pixelBuffer = true;
    // The next frame on the processing thread deletes the objects left behind, even with other
    // settings.
    pipeline.ProcessRAWOnGPU(frame, output, other);
    for (GLuint texture : textures)
        EXPECT_EQ(glIsTexture(texture), GL_FALSE);
    pipeline.ReleaseDeviceObjects(other); // on this thread: at once
}

// Exit status with which the child reports that it ran and passed. An exit through gtest's own
// status 0 or 1, or a crash, does not match it.
constexpr int kChildPassed = 42;

// Runs in a process of its own, started by the next test with OpenGL 2.1 forced.
TEST(CGPUPipelineWithoutOpenGL3, DISABLED_Child)
{
    // Checks that it really runs with the override the parent set.
    ASSERT_STREQ(std::getenv("MESA_GL_VERSION_OVERRIDE"), "2.1");
    CGPUPipeline pipeline(true);
    EXPECT_FALSE(pipeline.IsGPUCapable());
    EXPECT_FALSE(pipeline.initGPUResources());
    SGPUSettings settings;
    settings.readBack = true;
    CKelvaneImage frame;
    MakeFrame(RandomPlane(4, 4, 8, 1), 8, frame);
    CVtImage output;
    EXPECT_EQ(ThrownMessage([&] { pipeline.ProcessRAWOnGPU(frame, output, settings); }),
              "the GPU pipeline is not initialised");
    EXPECT_FALSE(output.IsValid());
    // Proves to the parent that this case ran and passed.
    if (!::testing::Test::HasFailure())
        std::_Exit(kChildPassed);
}

// Mesa reads its version override when the display initialises, once per process.
TEST(CGPUPipelineWithoutOpenGL3, ProcessesNothing)
{
    VT_REQUIRE_EGL();
    // The override comes first, and every variable of this process follows except an override it
    // may already carry.
    std::vector<std::string> environment = {"MESA_GL_VERSION_OVERRIDE=2.1"};
    for (char** variable = environ; *variable; ++variable) {
        // 25 is the length of "MESA_GL_VERSION_OVERRIDE=", name and equals sign.
        if (std::string_view(*variable).substr(0, 25) != "MESA_GL_VERSION_OVERRIDE=")
            environment.emplace_back(*variable);
    }
    // The pointers point into environment's strings, which must stay alive until posix_spawn has
    // run.
    std::vector<char*> envp;
    for (std::string& variable : environment)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    // Runs the same test binary again through Linux's link to the running executable.
    std::string program = "/proc/self/exe";
    std::string filter = "--gtest_filter=CGPUPipelineWithoutOpenGL3.DISABLED_Child";
    std::string disabled = "--gtest_also_run_disabled_tests";
    char* argv[] = {program.data(), filter.data(), disabled.data(), nullptr};
    pid_t child = 0;
    // No file actions and no attributes: the child inherits the descriptors and gets only the
    // environment given.
    ASSERT_EQ(posix_spawn(&child, program.c_str(), nullptr, nullptr, argv, envp.data()), 0);
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    // Passes only on a normal exit with kChildPassed. The raw status goes to the message
    // otherwise.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == kChildPassed)
        << "child status " << status;
}

} // namespace
} // namespace Vt::Kelvane::Testing

// The engine's JavaScript face: ten synchronous functions. Every engine
// failure becomes an Error with code "GenericFailure"; nothing here keeps a
// JavaScript value or calls back into JavaScript.
#include <napi.h>

#include "sonavel/addon/js_convert.h"
#include "sonavel/audio_processing/aec_state.h"
#include "sonavel/capture/capture.h"
#include "sonavel/diagnostics/audio_engine_diagnostics.h"
#include "sonavel/events/native_audio_processor.h"
#include "sonavel/system_audio/system_audio.h"

namespace sonavel::addon {

namespace {

Napi::Value start_capture_js(const Napi::CallbackInfo& info) {
  std::optional<CaptureOptions> options = capture_options_from(info[0]);
  Status started = start_capture(options);
  if (!started.ok()) {
    throw engine_error(info.Env(), started.error());
  }
  return info.Env().Undefined();
}

Napi::Value stop_capture_js(const Napi::CallbackInfo& info) {
  stop_capture();
  return info.Env().Undefined();
}

Napi::Value teardown_aec_js(const Napi::CallbackInfo& info) {
  stop_aec();
  return info.Env().Undefined();
}

Napi::Value get_diagnostics_js(const Napi::CallbackInfo& info) {
  auto diagnostics = get_diagnostics();
  if (!diagnostics.ok()) {
    throw engine_error(info.Env(), diagnostics.error());
  }
  return diagnostics_to_js(info.Env(), diagnostics.value());
}

Napi::Value list_input_devices_js(const Napi::CallbackInfo& info) {
  return devices_to_js(info.Env(), system_audio::list_input_devices());
}

Napi::Value list_output_devices_js(const Napi::CallbackInfo& info) {
  return devices_to_js(info.Env(), system_audio::list_output_devices());
}

Napi::Value system_audio_supported_js(const Napi::CallbackInfo& info) {
  return Napi::Boolean::New(info.Env(), system_audio::system_audio_supported());
}

Napi::Value check_system_audio_access_js(const Napi::CallbackInfo& info) {
  auto id = optional_string(info[0], " on outputDeviceId");
  return Napi::Boolean::New(info.Env(), system_audio::check_system_audio_access(id));
}

Napi::Value read_audio_processing_events_js(const Napi::CallbackInfo& info) {
  Napi::Env env = info.Env();
  auto max_pairs = optional_int64(info[0], " on maxPairs");
  auto events = read_audio_processing_events(max_pairs);
  if (!events.ok()) {
    throw engine_error(env, events.error());
  }
  Napi::Array array = Napi::Array::New(env, events.value().size());
  for (size_t i = 0; i < events.value().size(); ++i) {
    Napi::HandleScope scope(env);
    array.Set(static_cast<uint32_t>(i), event_to_js(env, events.value()[i]));
  }
  return array;
}

Napi::Value normalize_event_payload_js(const Napi::CallbackInfo& info) {
  return normalize_json_value(info.Env(), info[0]);
}

struct Export {
  const char* js_name;
  const char* engine_name;
  Napi::Value (*function)(const Napi::CallbackInfo&);
};

constexpr Export kExports[] = {
    {"startCapture", "start_capture", start_capture_js},
    {"stopCapture", "stop_capture", stop_capture_js},
    {"teardownAec", "teardown_aec", teardown_aec_js},
    {"getDiagnostics", "get_diagnostics", get_diagnostics_js},
    {"listInputDevices", "list_input_devices", list_input_devices_js},
    {"listOutputDevices", "list_output_devices", list_output_devices_js},
    {"systemAudioSupported", "system_audio_supported", system_audio_supported_js},
    {"checkSystemAudioAccess", "check_system_audio_access", check_system_audio_access_js},
    {"readAudioProcessingEvents", "read_audio_processing_events", read_audio_processing_events_js},
    {"normalizeEventPayload", "normalize_event_payload", normalize_event_payload_js},
};

Napi::Object register_functions(Napi::Env env, Napi::Object exports) {
  install_addon_data(env);
  // The device queries' shared connection ends with the environment, its
  // loop thread stopped while Node still runs rather than during the
  // process's own teardown.
  env.AddCleanupHook(system_audio::close_idle_device_connections);
  for (const Export& entry : kExports) {
    try {
      exports.Set(entry.js_name, Napi::Function::New(env, entry.function, entry.js_name));
    } catch (const Napi::Error&) {
      throw Napi::Error::New(
          env, std::string("Failed to register function `") + entry.engine_name + "`");
    }
  }
  return exports;
}

}  // namespace

}  // namespace sonavel::addon

extern "C" __attribute__((visibility("default"))) napi_value napi_register_module_v1(
    napi_env env,
    napi_value exports) {
  return Napi::RegisterModule(env, exports, sonavel::addon::register_functions);
}

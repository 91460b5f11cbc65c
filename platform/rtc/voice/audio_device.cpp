/*
 * Carries blocks of 16-bit audio between a platform device and the engine, and forwards the
 * engine's device commands to the one attached device. For playout, RequestPlayoutData pulls a
 * block from the transport and GetPlayoutData copies it out; for recording, SetRecordedBuffer
 * stores a block and DeliverRecordedData passes it on. Channel counts start at zero, which the
 * first step of either path rejects, so the formats have to be set first. The module's forwarding
 * methods answer with a failure value until AttachDevice has supplied a device.
 */
#include "rtc/voice/audio_device.h"

#include <cstring>

namespace webrtc {

// Keeps a bare pointer and does not own the transport. Null detaches the engine: playout requests
// then yield silence and DeliverRecordedData returns -1.
int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* transport) {
  std::lock_guard<std::mutex> guard(lock_);
  transport_ = transport;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t hz) {
  std::lock_guard<std::mutex> guard(lock_);
  play_rate_ = hz;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(size_t channels) {
  std::lock_guard<std::mutex> guard(lock_);
  play_channels_ = channels;
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t hz) {
  std::lock_guard<std::mutex> guard(lock_);
  rec_rate_ = hz;
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingChannels(size_t channels) {
  std::lock_guard<std::mutex> guard(lock_);
  rec_channels_ = channels;
  return 0;
}

uint32_t AudioDeviceBuffer::PlayoutSampleRate() const {
  std::lock_guard<std::mutex> guard(lock_);
  return play_rate_;
}

size_t AudioDeviceBuffer::PlayoutChannels() const {
  std::lock_guard<std::mutex> guard(lock_);
  return play_channels_;
}

uint32_t AudioDeviceBuffer::RecordingSampleRate() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rec_rate_;
}

size_t AudioDeviceBuffer::RecordingChannels() const {
  std::lock_guard<std::mutex> guard(lock_);
  return rec_channels_;
}

int32_t AudioDeviceBuffer::RequestPlayoutData(size_t samplesPerChannel) {
  AudioTransport* transport;
  uint32_t rate;
  size_t channels;
  {
    std::lock_guard<std::mutex> guard(lock_);
    transport = transport_;
    rate = play_rate_;
    channels = play_channels_;
  }
  // An unusable format leaves the block of the previous request in place.
  if (channels < 1 || channels > 2 || rate == 0 || samplesPerChannel == 0) return -1;
  // The engine is called without the lock: it mixes and writes its recordings in the call.
  std::vector<int16_t> block(samplesPerChannel * channels, 0);
  size_t got = 0;
  // The size per sample covers all channels together: 2 * channels, so 4 bytes for stereo.
  if (transport &&
      transport->NeedMorePlayData(samplesPerChannel, 2 * channels, channels, rate, block.data(), got) != 0) {
    got = 0;
  }
  if (got > samplesPerChannel) got = samplesPerChannel;
  std::lock_guard<std::mutex> guard(lock_);
  // Whatever the engine did not fill becomes silence. After a failed call got is 0, so partly
  // written samples are wiped as well. With 480 stereo samples wanted and 400 obtained, values 800
  // to 959 are cleared.
  if (got < samplesPerChannel) std::fill(block.begin() + got * channels, block.end(), 0);
  // Swapping under the lock lets GetPlayoutData see either the old block or the new one, whole.
  // The old memory is freed with the local vector, after the lock is released.
  play_buffer_.swap(block);
  play_samples_ = samplesPerChannel;
  return static_cast<int32_t>(samplesPerChannel);
}

int32_t AudioDeviceBuffer::GetPlayoutData(void* audioBuffer) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!audioBuffer) return -1;
  // The destination needs room for the whole last block: 480 stereo samples take 1920 bytes. The
  // block stays here, so a second call gives the same audio again; before the first request
  // nothing is copied and the result is 0.
  std::memcpy(audioBuffer, play_buffer_.data(), play_buffer_.size() * sizeof(int16_t));
  return static_cast<int32_t>(play_samples_);
}

int32_t AudioDeviceBuffer::SetRecordedBuffer(const void* audioBuffer, size_t samplesPerChannel) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!audioBuffer || rec_channels_ == 0) return -1;
  const int16_t* src = static_cast<const int16_t*>(audioBuffer);
  // The samples are copied, so the caller may reuse its memory as soon as this returns.
  rec_buffer_.assign(src, src + samplesPerChannel * rec_channels_);
  rec_samples_ = samplesPerChannel;
  return 0;
}

int32_t AudioDeviceBuffer::DeliverRecordedData() {
  AudioTransport* transport;
  std::vector<int16_t> block;
  size_t samples, channels;
  uint32_t rate;
  {
    std::lock_guard<std::mutex> guard(lock_);
    transport = transport_;
    // A copy lets the device store its next block while the engine still reads this one. Since
    // rec_buffer_ is kept, a second call without a new SetRecordedBuffer delivers the same block
    // again.
    block = rec_buffer_;
    samples = rec_samples_;
    channels = rec_channels_;
    rate = rec_rate_;
  }
  if (!transport) return -1;
  return transport->RecordedDataIsAvailable(block.data(), samples, 2 * channels, channels, rate);
}

AudioDeviceModuleImpl::AudioDeviceModuleImpl(int32_t id, AudioLayer layer) : id_(id), layer_(layer) {}

AudioDeviceModuleImpl::~AudioDeviceModuleImpl() {
  // The device's threads call into the buffer: stop them before the buffer goes.
  if (device_) {
    device_->StopPlayout();
    device_->StopRecording();
  }
  device_.reset();
}

int32_t AudioDeviceModuleImpl::AttachDevice(std::unique_ptr<AudioDeviceGeneric> device) {
  // Ownership has already passed to the parameter, so a refused device is destroyed on return.
  if (device_ || !device) return -1;
  device_ = std::move(device);
  device_->AttachAudioBuffer(&buffer_);
  return 0;
}

int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* transport) {
  // Registration goes to the module's own buffer, so it works before a device is attached.
  return buffer_.RegisterAudioCallback(transport);
}

// Leaves the calling method with the given value when no device is attached. The value has to suit
// the return type: -1 for counts and status codes, false for bool results.
#define ADM_DEVICE_OR(fail) \
  if (!device_) return fail

int32_t AudioDeviceModuleImpl::Init() {
  ADM_DEVICE_OR(-1);
  return device_->Init();
}
int32_t AudioDeviceModuleImpl::Terminate() {
  ADM_DEVICE_OR(-1);
  return device_->Terminate();
}
bool AudioDeviceModuleImpl::Initialized() const {
  ADM_DEVICE_OR(false);
  return device_->Initialized();
}
int16_t AudioDeviceModuleImpl::PlayoutDevices() {
  ADM_DEVICE_OR(-1);
  return device_->PlayoutDevices();
}
int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  ADM_DEVICE_OR(-1);
  // The language does not enforce the array sizes in the signature, as both parameters are plain
  // pointers; the caller brings 128 characters for each.
  return device_->PlayoutDeviceName(index, name, guid);
}
int32_t AudioDeviceModuleImpl::SetPlayoutDevice(uint16_t index) {
  ADM_DEVICE_OR(-1);
  return device_->SetPlayoutDevice(index);
}
int32_t AudioDeviceModuleImpl::InitPlayout() {
  ADM_DEVICE_OR(-1);
  return device_->InitPlayout();
}
int32_t AudioDeviceModuleImpl::StartPlayout() {
  ADM_DEVICE_OR(-1);
  return device_->StartPlayout();
}
int32_t AudioDeviceModuleImpl::StopPlayout() {
  ADM_DEVICE_OR(-1);
  return device_->StopPlayout();
}
bool AudioDeviceModuleImpl::Playing() const {
  ADM_DEVICE_OR(false);
  return device_->Playing();
}
int32_t AudioDeviceModuleImpl::InitRecording() {
  ADM_DEVICE_OR(-1);
  return device_->InitRecording();
}
int32_t AudioDeviceModuleImpl::StartRecording() {
  ADM_DEVICE_OR(-1);
  return device_->StartRecording();
}
int32_t AudioDeviceModuleImpl::StopRecording() {
  ADM_DEVICE_OR(-1);
  return device_->StopRecording();
}
bool AudioDeviceModuleImpl::Recording() const {
  ADM_DEVICE_OR(false);
  return device_->Recording();
}
bool AudioDeviceModuleImpl::EnableSpeakerLoopback(bool enable, bool withMicrophone) {
  ADM_DEVICE_OR(false);
  // Failure is false here, not -1 as in the loopback calls that return a status code.
  return device_->EnableSpeakerLoopback(enable, withMicrophone);
}
int32_t AudioDeviceModuleImpl::SpeakerLoopbackIsAvailable(bool& available) {
  // Cleared first, so that the caller reads a definite false even when no device is attached.
  available = false;
  ADM_DEVICE_OR(-1);
  return device_->SpeakerLoopbackIsAvailable(available);
}
int32_t AudioDeviceModuleImpl::InitSpeakerLoopback() {
  ADM_DEVICE_OR(-1);
  return device_->InitSpeakerLoopback();
}
bool AudioDeviceModuleImpl::SpeakerLoopbackIsInitialized() const {
  ADM_DEVICE_OR(false);
  return device_->SpeakerLoopbackIsInitialized();
}
int32_t AudioDeviceModuleImpl::StartSpeakerLoopback() {
  ADM_DEVICE_OR(-1);
  return device_->StartSpeakerLoopback();
}
int32_t AudioDeviceModuleImpl::StopSpeakerLoopback() {
  ADM_DEVICE_OR(-1);
  return device_->StopSpeakerLoopback();
}
bool AudioDeviceModuleImpl::SpeakerLoopbackIsRunning() const {
  ADM_DEVICE_OR(false);
  return device_->SpeakerLoopbackIsRunning();
}

#undef ADM_DEVICE_OR

}  // namespace webrtc

// Parameters that travel with a sent event: a flag handed to the
// operating-system queue's put, and the sending object.
#ifndef KIV_FRAMEWORK_OMOS_EVENT_GENERATION_PARAMS_H
#define KIV_FRAMEWORK_OMOS_EVENT_GENERATION_PARAMS_H

// The protected copy operations let only derived classes copy through this interface, so code
// holding a base reference cannot assign just the base part of one object to another.
class IKivEventGenerationParams {
 public:
  virtual ~IKivEventGenerationParams() = default;
  virtual bool getFlag() const = 0;
  virtual void setFlag(bool flag) = 0;
  virtual void* getSender() const = 0;
  virtual void setSender(void* sender) = 0;

 protected:
  IKivEventGenerationParams() = default;
  IKivEventGenerationParams(const IKivEventGenerationParams&) = default;
  IKivEventGenerationParams& operator=(const IKivEventGenerationParams&) = default;
};

class OMOSEventGenerationParams : public IKivEventGenerationParams {
 public:
  OMOSEventGenerationParams() = default;
  explicit OMOSEventGenerationParams(bool flag) : flag_(flag) {}
  // A non-const object pointer such as `this` picks this overload and not the bool one, because
  // C++ ranks the conversion to void* above the conversion to bool; the flag then stays false.
  explicit OMOSEventGenerationParams(void* sender) : sender_(sender) {}
  OMOSEventGenerationParams(const OMOSEventGenerationParams&) = default;
  OMOSEventGenerationParams& operator=(const OMOSEventGenerationParams&) = default;
  // Only the pointer is cleared; the sending object is left alone.
  ~OMOSEventGenerationParams() override { sender_ = nullptr; }

  bool getFlag() const override { return flag_; }
  void setFlag(bool flag) override { flag_ = flag; }
  void* getSender() const override { return sender_; }
  void setSender(void* sender) override { sender_ = sender; }

 private:
  bool flag_ = false;
  void* sender_ = nullptr;  // not owned
};

#endif  // KIV_FRAMEWORK_OMOS_EVENT_GENERATION_PARAMS_H

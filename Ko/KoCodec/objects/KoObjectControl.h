// IObjectControl: the two-step life of the codec library's objects. A factory constructs the
// object, then calls Activate (0 on success); Deactivate releases what Activate took.
#pragma once
#include "KoErrorSink.h"

class IObjectControl {
public:
    virtual int Activate() = 0;
    virtual void Deactivate() = 0;

protected:
    ~IObjectControl() = default;
};

// The factories' common shape: construct (count 1), activate, and hand out the interface;
// when activation fails, deactivate, drop the reference (deleting the object) and return
// null. Null as well when memory runs out.
template <class Impl, class Face, class... Args> Face* KoMakeActiveObject(Args... args) {
    try {
        auto* object = new Impl(args...);
        if (object->Activate() != 0) {
            object->Deactivate();
            object->Unreference();
            return nullptr;
        }
        return object;
    } catch (...) {
        KO_LOG_FATAL();
        return nullptr;
    }
}

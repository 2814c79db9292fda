// IObjectControl: the two-step life of the codec library's objects. A factory constructs the
// object, then calls Activate (0 on success); Deactivate releases what Activate took.
#pragma once

class IObjectControl {
public:
    virtual int Activate() = 0;
    virtual void Deactivate() = 0;

protected:
    ~IObjectControl() = default;
};

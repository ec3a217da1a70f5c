#pragma once

// ZovLegacy::ILxSerializer: the interface of record serializers. The members
// of params name the source or destination (see each implementation); the
// result is a legacy status code.

namespace ZovLegacy {

class CLxVariant;

class ILxSerializer
{
public:
    // Virtual operations, in slot order.
    virtual int Load(CLxVariant& out, const CLxVariant& params) = 0;
    virtual int Save(CLxVariant& params, const CLxVariant& value) = 0;
    virtual ~ILxSerializer() = default;
};

} // namespace ZovLegacy

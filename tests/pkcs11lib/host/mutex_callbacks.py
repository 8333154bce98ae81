#!/usr/bin/python3
"""A Python host that gives the provider its mutex callbacks through ctypes,
lists the slots, finalises, frees its callbacks and unloads the library.
Once the callbacks are freed, a call into one of them would jump into freed
memory: the process must exit cleanly, with as many mutexes destroyed as
made. Usage: mutex_callbacks.py provider"""
import _ctypes
import ctypes
import gc
import sys

CK_RV = ctypes.c_ulong
CREATE = ctypes.CFUNCTYPE(CK_RV, ctypes.POINTER(ctypes.c_void_p))
OTHER = ctypes.CFUNCTYPE(CK_RV, ctypes.c_void_p)


class InitArgs(ctypes.Structure):
    _fields_ = [("create", CREATE), ("destroy", OTHER), ("lock", OTHER), ("unlock", OTHER),
                ("flags", ctypes.c_ulong), ("reserved", ctypes.c_void_p)]


counts = {"create": 0, "destroy": 0, "after": 0}
finalized = False


def note(name):
    if finalized:
        counts["after"] += 1
    counts[name] = counts.get(name, 0) + 1


def create(out):
    note("create")
    out[0] = 1000 + counts["create"]
    return 0


def destroy(mutex):
    note("destroy")
    return 0


def lock(mutex):
    note("lock")
    return 0


def unlock(mutex):
    note("unlock")
    return 0


def main():
    global finalized
    library = ctypes.CDLL(sys.argv[1], mode=ctypes.RTLD_LOCAL)
    callbacks = InitArgs(CREATE(create), OTHER(destroy), OTHER(lock), OTHER(unlock), 0, None)
    rv = library.C_Initialize(ctypes.byref(callbacks))
    count = ctypes.c_ulong(0)
    if rv == 0:
        rv = library.C_GetSlotList(ctypes.c_ubyte(0), None, ctypes.byref(count))
    if rv == 0:
        rv = library.C_Finalize(None)
    finalized = True
    # The thunks are freed: their code is gone from this process.
    del callbacks
    gc.collect()
    handle = library._handle
    del library
    _ctypes.dlclose(handle)
    print("rv=0x%X created=%d destroyed=%d after-finalize=%d" %
          (rv, counts["create"], counts["destroy"], counts["after"]))
    return 0 if rv == 0 and counts["create"] > 0 and counts["create"] == counts["destroy"] and \
        counts["after"] == 0 else 1


sys.exit(main())

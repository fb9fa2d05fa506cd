// Reader-writer guarded objects.
//
// Locked<T> pairs an object with a shared reader-writer mutex. Read() hands
// out a Reader (shared, const access) and Write() a Writer (exclusive,
// mutable access). The lock is taken when the handle is created and released
// when the last copy of that handle is destroyed. A Writer changes the object
// in place; there is no commit or rollback.
//
// Thread safety: any number of Readers may exist at once; a Writer excludes
// all other handles. Handles are not re-entrant: a thread holding a handle
// must not ask the same Locked for another one (it would wait for itself).
#ifndef QRV_LIBMW_MW_COMMON_LOCK_H_
#define QRV_LIBMW_MW_COMMON_LOCK_H_

#include <memory>
#include <shared_mutex>

template <class T>
class Reader;
template <class T>
class Writer;

// Releases the exclusive lock of a mutex when destroyed.
class MutexUnlocker
{
public:
    explicit MutexUnlocker(std::shared_ptr<std::shared_timed_mutex> pMutex) : m_pMutex(std::move(pMutex)) {}
    ~MutexUnlocker() { m_pMutex->unlock(); }
    MutexUnlocker(const MutexUnlocker&) = delete;
    MutexUnlocker& operator=(const MutexUnlocker&) = delete;

private:
    std::shared_ptr<std::shared_timed_mutex> m_pMutex;
};

template <class T>
class Reader
{
public:
    virtual ~Reader() = default;

    // REQUIRES: when `lock` is set, the calling thread holds no handle on
    // this mutex. Blocks while a writer holds it.
    static Reader Create(std::shared_ptr<const T> pObject, std::shared_ptr<std::shared_timed_mutex> pMutex,
                         bool lock, bool unlock)
    {
        auto pInner = std::make_shared<InnerReader>(std::move(pObject), std::move(pMutex));
        if (lock) pInner->m_pMutex->lock_shared();
        // Set only after the lock is held, so a failed lock is never released.
        pInner->m_unlock = unlock;
        return Reader(std::move(pInner));
    }

    const T* operator->() const { return m_pReader->m_pObject.get(); }
    const T& operator*() const { return *m_pReader->m_pObject; }

protected:
    Reader() = default;

private:
    struct InnerReader {
        InnerReader(std::shared_ptr<const T> pObject, std::shared_ptr<std::shared_timed_mutex> pMutex)
            : m_pObject(std::move(pObject)), m_pMutex(std::move(pMutex)) {}
        ~InnerReader()
        {
            if (m_unlock) m_pMutex->unlock_shared();
        }
        InnerReader(const InnerReader&) = delete;
        InnerReader& operator=(const InnerReader&) = delete;

        std::shared_ptr<const T> m_pObject;
        std::shared_ptr<std::shared_timed_mutex> m_pMutex;
        bool m_unlock{false};
    };

    explicit Reader(std::shared_ptr<InnerReader> pReader) : m_pReader(std::move(pReader)) {}

    std::shared_ptr<InnerReader> m_pReader;
};

template <class T>
class Writer : virtual public Reader<T>
{
public:
    ~Writer() override = default;

    // REQUIRES: when `lock` is set, the calling thread holds no handle on
    // this mutex. Blocks while any other handle holds it.
    static Writer Create(std::shared_ptr<T> pObject, std::shared_ptr<std::shared_timed_mutex> pMutex, bool lock)
    {
        if (lock) pMutex->lock();
        std::shared_ptr<InnerWriter> pInner;
        try {
            pInner = std::make_shared<InnerWriter>(pObject, pMutex, lock);
        } catch (...) {
            if (lock) pMutex->unlock();
            throw;
        }
        return Writer(std::move(pInner), Reader<T>::Create(pObject, pMutex, false, false));
    }

    T* operator->() { return m_pWriter->m_pObject.get(); }
    const T* operator->() const { return m_pWriter->m_pObject.get(); }
    T& operator*() { return *m_pWriter->m_pObject; }
    const T& operator*() const { return *m_pWriter->m_pObject; }

private:
    struct InnerWriter {
        InnerWriter(std::shared_ptr<T> pObject, std::shared_ptr<std::shared_timed_mutex> pMutex, bool locked)
            : m_pObject(std::move(pObject)), m_pMutex(std::move(pMutex)), m_locked(locked) {}
        virtual ~InnerWriter()
        {
            if (m_locked) MutexUnlocker unlocker(m_pMutex);
        }
        InnerWriter(const InnerWriter&) = delete;
        InnerWriter& operator=(const InnerWriter&) = delete;

        std::shared_ptr<T> m_pObject;
        std::shared_ptr<std::shared_timed_mutex> m_pMutex;
        bool m_locked;
    };

    Writer(std::shared_ptr<InnerWriter> pWriter, const Reader<T>& reader)
        : Reader<T>(reader), m_pWriter(std::move(pWriter)) {}

    std::shared_ptr<InnerWriter> m_pWriter;
};

template <class T>
class Locked
{
public:
    explicit Locked(std::shared_ptr<T> pObject)
        : m_pObject(std::move(pObject)), m_pMutex(std::make_shared<std::shared_timed_mutex>()) {}
    virtual ~Locked() = default;

    Reader<T> Read() const { return Reader<T>::Create(m_pObject, m_pMutex, true, true); }
    Writer<T> Write() { return Writer<T>::Create(m_pObject, m_pMutex, true); }

private:
    std::shared_ptr<T> m_pObject;
    std::shared_ptr<std::shared_timed_mutex> m_pMutex;
};

#endif  // QRV_LIBMW_MW_COMMON_LOCK_H_

import type { FileRecord } from '../wire/records';

/** One chip per listed file, between the timeline and the composer; absent while there are none. */
export function FilesStrip({
  files,
  onDownload,
}: {
  files: readonly FileRecord[];
  onDownload: (file: FileRecord) => void;
}) {
  if (files.length === 0) return null;
  return (
    <div className="files-strip">
      {files.map((record) => (
        <button
          type="button"
          key={record.id}
          className="file-chip"
          title="decrypt & download"
          onClick={() => onDownload(record)}
        >
          🔒 encrypted file · {record.size_bytes} B
        </button>
      ))}
    </div>
  );
}

import { UpdateGate } from '../updates/UpdateGate';
import { SessionRoot } from './SessionRoot';

export function App() {
  return (
    <UpdateGate>
      <SessionRoot />
    </UpdateGate>
  );
}

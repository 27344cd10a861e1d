// Typed wrappers of the application commands.
import { callCommand } from './bridge';

export interface AppIdentity {
  product_name: string;
  version: string;
  engine_version: string;
  publisher: string;
  bundle_identifier: string;
  platform: string;
  architecture: string;
  release_url: string | null;
  update_check_available: boolean;
}

export function appIdentity(): Promise<AppIdentity> {
  return callCommand('app_identity') as Promise<AppIdentity>;
}
